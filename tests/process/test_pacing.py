"""Outbound pacing against the paper broker with TWS's message rate limit: the sell-all mode of a
large advisor book sends every order in the book's order without tripping the limit, and the same
burst unpaced is answered with error 100 and a dropped connection."""

import json
import os
import re
import shutil
import tempfile
import time
import unittest

from harness import Harness
from sim.paper import PaperBroker

SOLD = "!!!!!!!!!!!!!!!!!!!!!!!! SOLD EVERYTHING !!!!!!!!!!!!!!!!!!!!!!!!"
WAIT = 60.0
RATE = 50

ADVISOR = "F7654321"
# Announced out of their sorted order, so a book that sorts its accounts places in the wrong order.
CLIENTS = ["U3000003", "U1000001", "U2000002"]
ACCOUNTS = [ADVISOR] + CLIENTS
ORDERS = 300


def ticker(i):
    """AAA, AAB, ...: distinct symbols made of capital letters."""
    letters = ""
    for _ in range(3):
        i, r = divmod(i, 26)
        letters = chr(ord("A") + r) + letters
    return letters


def book_positions():
    """ORDERS non-zero positions spread over the advisor and its clients, listed with the
    accounts interleaved (the order the broker reports them in), plus a few flat ones that must
    place nothing."""
    positions = []
    for i in range(ORDERS):
        quantity = (i % 37 + 1) * (-1 if i % 7 == 3 else 1)  # some short, covered with a buy
        positions.append({"account": ACCOUNTS[(i * 5 + i // 4) % len(ACCOUNTS)],
                          "symbol": ticker(i), "quantity": quantity,
                          "avgCost": round(20 + (i % 50) * 1.25, 2)})
    for i, acct in enumerate(ACCOUNTS):
        positions.insert(40 * i + 7, {"account": acct, "symbol": ticker(ORDERS + i),
                                      "quantity": 0, "avgCost": 0.0})
    return positions


def scenario(max_rate):
    positions = book_positions()
    return {
        "description": "An advisor with three client accounts holding %d positions." % ORDERS,
        "nextValidId": 1,
        "advisor": ADVISOR,
        "accounts": CLIENTS,
        "symbols": {p["symbol"]: {"price": p["avgCost"] or 10.0, "primaryExchange": "ARCA"}
                    for p in positions},
        "positions": positions,
        "fills": {"parts": 1, "delayMs": 50},
        "maxMessageRate": max_rate,
        "connectNotices": [],
    }


def expected_orders(positions):
    """(account, action, quantity, symbol) in the book's order: accounts as announced, each
    account's positions as reported."""
    out = []
    for acct in ACCOUNTS:
        for p in positions:
            if p["account"] == acct and p["quantity"] != 0:
                q = p["quantity"]
                out.append((acct, "SELL" if q > 0 else "BUY", float(abs(q)), p["symbol"]))
    return out


def placed_requests(broker):
    with broker.lock:
        return [r for r in broker.requests if r.name == "placeOrder"]


def sold_lines(h):
    return [line for line in h.logs if line.endswith("] " + SOLD)]


def connection_statuses(h):
    return [m["status"] for m in h.find_messages("connection")]


class PacedSellAll(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ostrel-pacing-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def broker(self, max_rate):
        # The broker reads its scenario from a file, as it would from the command line.
        path = os.path.join(self.dir, "advisor-%d.json" % ORDERS)
        with open(path, "w") as f:
            json.dump(scenario(max_rate), f, indent=1)
        return PaperBroker(path)

    def test_a_large_book_is_sold_within_the_rate_limit(self):
        broker = self.broker(RATE)
        with Harness(broker, startup_line="sellAll") as h:
            h.wait_log(r"Selling everything\. Placing orders\.\.\.", timeout=WAIT)
            h.wait_log(r"Placing orders \(for selling everything\) done\.", timeout=WAIT)
            h.wait_log(r"Pacing: requests wait for the TWS message rate limit", timeout=WAIT)
            h.wait_log(r"Pacing: queue drained; \d+ request\(s\) waited", timeout=WAIT)
            h.wait_log(re.escape(SOLD), timeout=WAIT)
            deadline = time.monotonic() + WAIT  # the ten lines are written back to back
            while len(sold_lines(h)) < 10 and time.monotonic() < deadline:
                time.sleep(0.01)
            # A round trip, so that a late repetition of the completion lines would show.
            since = h.mark()
            h.send("checkAccounts; ")
            report = h.wait_message("accounts", since=since, timeout=WAIT)
            statuses = connection_statuses(h)
            error_logs = [line for line in h.logs if "Code: 100," in line]
            sold = sold_lines(h)

        self.assertEqual(broker.rate_exceeded, 0)
        self.assertLessEqual(broker.peak_rate, RATE)
        self.assertEqual(error_logs, [])
        self.assertEqual(broker.connections, 1)
        self.assertEqual(statuses[statuses.index(3):].count(1), 0, statuses)
        self.assertEqual(len(sold), 10)

        reqs = placed_requests(broker)
        got = [(r.get("order.account"), r.get("order.action"), r.float("order.totalQuantity"),
                r.get("contract.symbol")) for r in reqs]
        self.assertEqual(got, expected_orders(scenario(RATE)["positions"]))
        self.assertEqual(len({r.int("orderId") for r in reqs}), ORDERS)
        with broker.lock:
            self.assertEqual({q for q, _ in broker.positions.values()}, {0.0})
        for account in report["accounts"]:
            self.assertEqual([p for p in account["positions"] if p["quantity"]], [])
            self.assertTrue(all(o["completed"] for o in account["orders"]), account["name"])

    def test_the_same_burst_unpaced_trips_the_limit(self):
        broker = self.broker(RATE)
        with Harness(broker, startup_line="sellAll",
                     env={"OSTREL_TWS_MAX_MSG_RATE": "0"}) as h:
            up = h.messages.index(h.wait_message("connection", status=3, timeout=WAIT))
            h.wait_log(r"Placing orders \(for selling everything\) done\.", timeout=WAIT)
            h.wait_log(r"Error\. Id: -1, Code: 100, Msg: Max rate of messages per second",
                       timeout=WAIT)
            h.wait_message("connection", since=up + 1, status=1, timeout=WAIT)
        self.assertGreaterEqual(broker.rate_exceeded, 1)
        self.assertGreater(broker.peak_rate, RATE)
        # The broker hung up before it read the whole burst, and the mode places nothing again.
        self.assertLess(len(placed_requests(broker)), ORDERS)


if __name__ == "__main__":
    unittest.main()

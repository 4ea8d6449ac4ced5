"""Sell-all mode against the paper broker: the start-up line chooses one account or every
account, its positions are flattened at market once, and the end is announced in the log once."""

import re
import time
import unittest

from harness import Harness
from sim.paper import PaperBroker

SOLD = "!!!!!!!!!!!!!!!!!!!!!!!! SOLD EVERYTHING !!!!!!!!!!!!!!!!!!!!!!!!"
WAIT = 15.0


def scenario(delay_ms=100):
    return {
        "nextValidId": 1,
        "accounts": ["DU111111", "DU222222"],
        "symbols": {
            "SPY": {"price": 412.50, "primaryExchange": "ARCA"},
            "QQQ": {"price": 350.20, "primaryExchange": "NASDAQ"},
            "IWM": {"price": 188.40, "primaryExchange": "ARCA"},
        },
        "positions": [
            {"account": "DU111111", "symbol": "SPY", "quantity": 10, "avgCost": 400.0},
            {"account": "DU111111", "symbol": "QQQ", "quantity": -5, "avgCost": 340.0},
            {"account": "DU222222", "symbol": "IWM", "quantity": 7, "avgCost": 180.0},
        ],
        "fills": {"parts": 1, "delayMs": delay_ms},
        "connectNotices": [],
    }


def placed(broker):
    """The broker's orders as (account, action, quantity, symbol, order type)."""
    with broker.lock:
        return sorted((o.account, o.action, o.quantity, o.symbol, o.order_type)
                      for o in broker.orders.values())


def held(broker):
    with broker.lock:
        return {k: v[0] for k, v in broker.positions.items()}


def sold_lines(h):
    return [i for i, line in enumerate(h.logs) if line.endswith("] " + SOLD)]


class SellAll(unittest.TestCase):
    def wait_sold(self, h):
        """Waits for the ten completion lines, then for a round trip with ostrel, and returns
        how many there are by then."""
        found = []
        while len(found) < 10:
            h.wait_log(re.escape(SOLD), since=found[-1] + 1 if found else 0, timeout=WAIT)
            found = sold_lines(h)
        since = h.mark()
        h.send("checkAccounts; ")
        h.wait_message("accounts", since=since)
        return len(sold_lines(h))

    def test_one_account(self):
        broker = PaperBroker(scenario())
        with Harness(broker, startup_line="sellAll DU111111") as h:
            h.wait_log(r"Selling account <<DU111111>>\. Placing orders\.\.\.", timeout=WAIT)
            h.wait_log(r"Placing orders \(for selling everything\) done\.")
            self.assertEqual(self.wait_sold(h), 10)
            report = h.find_messages("accounts")[-1]

        self.assertEqual(placed(broker), [("DU111111", "BUY", 5.0, "QQQ", "MKT"),
                                          ("DU111111", "SELL", 10.0, "SPY", "MKT")])
        self.assertEqual(held(broker), {("DU111111", "SPY"): 0.0, ("DU111111", "QQQ"): 0.0,
                                        ("DU222222", "IWM"): 7.0})
        books = {a["name"]: a for a in report["accounts"]}
        self.assertEqual(books["DU222222"]["positions"],
                         [{"ticker": "IWM", "quantity": 7, "avgCost": 180.0}])
        self.assertTrue(all(o["completed"] for o in books["DU111111"]["orders"]))

    def test_every_account(self):
        broker = PaperBroker(scenario())
        with Harness(broker, startup_line="sellAll") as h:
            h.wait_log(r"Selling everything\. Placing orders\.\.\.", timeout=WAIT)
            self.assertEqual(self.wait_sold(h), 10)
        self.assertEqual(placed(broker), [("DU111111", "BUY", 5.0, "QQQ", "MKT"),
                                          ("DU111111", "SELL", 10.0, "SPY", "MKT"),
                                          ("DU222222", "SELL", 7.0, "IWM", "MKT")])
        self.assertEqual(set(held(broker).values()), {0.0})

    def test_reconnection_in_the_middle_places_nothing_again(self):
        # Fills come well after the orders, so the connection drops while they are working.
        broker = PaperBroker(scenario(delay_ms=1500))
        with Harness(broker, startup_line="sellAll DU111111") as h:
            h.wait_log(r"Placing orders \(for selling everything\) done\.", timeout=WAIT)
            # Dropped only once the broker has both orders: an order still on its way when the
            # connection breaks is lost, and this mode does not send it again.
            deadline = time.monotonic() + WAIT
            while len(placed(broker)) < 2 and time.monotonic() < deadline:
                time.sleep(0.02)
            since = h.mark()
            broker.close_connection()
            h.wait_message("connection", since=since, status=1, timeout=WAIT)
            h.wait_message("connection", since=since, status=3, timeout=WAIT)
            self.assertEqual(self.wait_sold(h), 10)
            self.assertEqual(broker.counts["placeOrder"], 2)
        self.assertEqual(placed(broker), [("DU111111", "BUY", 5.0, "QQQ", "MKT"),
                                          ("DU111111", "SELL", 10.0, "SPY", "MKT")])

    def test_an_account_no_one_manages_is_refused(self):
        broker = PaperBroker(scenario())
        with Harness(broker, startup_line="sellAll DU999999") as h:
            report = h.wait_message("accounts", timeout=WAIT)
            refusal = h.wait_message("error", timeout=WAIT)
            self.assertEqual(refusal, {"msgType": "error", "msg": "Selling account DU999999 "
                                       "failed: no managed account has that code!"})
            self.assertGreater(h.messages.index(refusal), h.messages.index(report))
            since = h.mark()
            h.send("checkAccounts; ")
            h.wait_message("accounts", since=since)
            self.assertEqual(broker.counts["placeOrder"], 0)
            self.assertEqual(sold_lines(h), [])
            self.assertEqual(len(h.find_messages("error")), 1)


if __name__ == "__main__":
    unittest.main()

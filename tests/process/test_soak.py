"""Five minutes of random traffic against the paper broker: ticks, orders, fills in parts with
corrections, changes, cancellations, notices and errors, lost connectivity, drops and
reconnections. At the end every message has validated, memory and descriptors stayed flat, and
every order the parent placed ended with exactly one completion.

Long, so it runs only when OSTREL_SOAK is set: scripts/test sets it in the normal build alone.
OSTREL_SOAK_SECONDS changes the length (300 by default)."""

import copy
import json
import os
import random
import time
import unittest

from harness import Harness
from sim.paper import PaperBroker, load_scenario

ACCOUNT = "U1234567"
FUNDS = "monitorETFs; SPY/ARCA,QQQ/NASDAQ,GLD/ARCA"
# Broker texts with what a line splitter may cut on, and what a JSON writer must escape.
TEXTS = ("farm ok", 'quote "x"', "tab\tand\\", "break\nhere", "nel\x85", "ls\u2028ps\u2029",
         "vt\x0bff\x0c", "fs\x1cgs\x1drs\x1e")


def scenario(seed):
    sc = copy.deepcopy(load_scenario())
    sc["seed"] = seed
    sc["openOrders"] = []
    sc["tickIntervalMs"] = 100
    sc["fills"] = {"parts": 2, "delayMs": 60, "commissionFirst": False, "correctionEvery": 3}
    return sc


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


@unittest.skipUnless(os.environ.get("OSTREL_SOAK"), "set OSTREL_SOAK to run the soak")
class Soak(unittest.TestCase):
    def test_random_traffic(self):
        seconds = float(os.environ.get("OSTREL_SOAK_SECONDS", "300"))
        rng = random.Random(20)
        broker = PaperBroker(scenario(20))
        with Harness(broker) as h:
            pid = h.ostrel.proc.pid
            self.h = h
            self.completions = {}  # order id -> completions seen (false -> true flips)
            self.completed = {}    # order id -> last completed flag
            self.seen = 0
            self.reconnect(since=0)
            started = time.monotonic()
            warm = None
            stats = {"orders": 0, "drops": 0, "changes": 0, "cancels": 0, "notices": 0}
            while time.monotonic() - started < seconds:
                self.follow()
                if warm is None and time.monotonic() - started > min(30.0, seconds / 4):
                    warm = (rss_kb(pid), fd_count(pid))
                action = rng.random()
                working = [i for i, done in self.completed.items() if not done]
                if action < 0.45:
                    self.place(rng)
                    stats["orders"] += 1
                elif action < 0.55 and working:
                    order_id = rng.choice(working)
                    h.send("changeOrder; " + json.dumps(
                        {"orderId": order_id, "quantity": rng.randint(1, 5),
                         "lmtPrice": round(rng.uniform(1, 50), 2), "orderType": "LMT"}))
                    stats["changes"] += 1
                elif action < 0.68 and working:
                    h.send("cancelOrder; " + json.dumps({"orderId": rng.choice(working)}))
                    stats["cancels"] += 1
                elif action < 0.85:
                    text = rng.choice(TEXTS)
                    if rng.random() < 0.5:
                        broker.control("notice %d" % rng.choice((2104, 2106, 2158)),
                                       {"text": text})
                    else:
                        broker.control("error -1 %d" % rng.choice((2100, 10167, 321)),
                                       {"text": text})
                    stats["notices"] += 1
                elif action < 0.9:
                    broker.control("lost 300 %d" % rng.choice((1101, 1102)))
                elif action < 0.93:
                    self.drop()
                    stats["drops"] += 1
                elif action < 0.95:
                    h.send("checkAccounts;")
                time.sleep(rng.uniform(0.02, 0.25))

            # The end: every order the parent placed is brought to its end.
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline:
                self.follow()
                working = [i for i, done in self.completed.items() if not done]
                if not working:
                    break
                for order_id in working:
                    h.send("cancelOrder; " + json.dumps({"orderId": order_id}))
                time.sleep(1.0)
            self.follow()
            end = (rss_kb(pid), fd_count(pid))
            self.assertIsNotNone(warm)
            self.assertIsNone(h.ostrel.proc.poll(), "ostrel ended during the soak")
            print("soak: %s, %d orders completed, RSS %d -> %d kB, fds %d -> %d"
                  % (stats, len(self.completions), warm[0], end[0], warm[1], end[1]))

        # The harness checked every message against the schema as it came (and fails on one that
        # is not valid JSON); these are the rest of the soak's checks.
        self.assertGreater(stats["orders"], 10)
        unfinished = sorted(i for i, done in self.completed.items() if not done)
        self.assertEqual(unfinished, [], "orders that never completed")
        twice = {i: n for i, n in self.completions.items() if n != 1}
        self.assertEqual(twice, {}, "orders that completed more than once")
        self.assertLessEqual(end[1], warm[1] + 2, "descriptors grew")
        self.assertLessEqual(end[0], warm[0] + 16 * 1024, "memory grew")

    def place(self, rng):
        order = {"transactionType": rng.choice(("BUY", "SELL")), "IB_Ticker": rng.choice(
            ("SPY", "QQQ", "GLD")), "IB_PrimaryExchange": "ARCA", "quantity": rng.randint(1, 5),
            "account": ACCOUNT, "orderType": "MKT"}
        if rng.random() < 0.4:
            # far from the market: it stays working until changed or cancelled
            order.update(orderType="LMT", lmtPrice=round(rng.uniform(1, 50), 2))
        self.h.send("openOrder; " + json.dumps(order))

    def follow(self):
        """Takes the new orderStatus messages: the parent's own orders, their completions, and
        acknowledges each completed one, as a parent would."""
        with self.h.ostrel.cond:
            fresh = self.h.ostrel.messages[self.seen:]
            self.seen += len(fresh)
        for msg in fresh:
            if msg.get("msgType") != "orderStatus":
                continue
            order_id = msg["orderId"]
            if order_id not in self.completed:
                if msg.get("orderOpenedTs", 0) == 0:
                    continue  # not an order of this parent
                self.completed[order_id] = False
                self.completions[order_id] = 0
            if msg["completed"] and not self.completed[order_id]:
                self.completions[order_id] += 1
                self.h.send("acknowledgeOrder; " + json.dumps({"orderId": order_id}))
            self.completed[order_id] = msg["completed"]

    def drop(self):
        """Drops the connection once no market order is in flight, so nothing of the parent's
        can end while no session follows it, and waits for the book to be back."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            self.follow()
            with self.h.ostrel.cond:
                pending = [m for m in self.h.ostrel.messages[-50:]
                           if m.get("msgType") == "orderStatus" and m.get("orderType") == "MKT"
                           and not m["completed"]]
            if not any(not self.completed.get(m["orderId"], True) for m in pending):
                break
            time.sleep(0.2)
        since = self.h.mark()
        self.h.sim.control("drop")
        self.h.wait_message("connection", since=since, status=1, timeout=30)
        self.reconnect(since)

    def reconnect(self, since):
        self.h.wait_message("connection", since=since, status=3, timeout=30)
        self.h.wait_message("accounts", since=since, timeout=30)
        self.h.send(FUNDS)


if __name__ == "__main__":
    unittest.main()

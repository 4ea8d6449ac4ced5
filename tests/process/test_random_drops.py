"""The connection dropped at random points while orders fill in parts, with corrections, and with
commissions before or after their executions and corrections (issue 29): the parent's ledger of
fills (addTransaction adds one by execId, updateTransaction replaces the one it names) must end
holding exactly the fills of the broker's book, each once, with its shares and commission, and
every order the broker took must end completed without a warning.

The campaign is fixed by its seed (OSTREL_DROPS_SEED, several seeds separated by commas); a
failure names the seed that repeats it. The broker's own timing still varies from run to run."""

import json
import os
import random
import sys
import time
import unittest

from harness import Harness
from sim.paper import PaperBroker

ACCOUNT = "DU123456"
SEEDS = [int(s) for s in os.environ.get("OSTREL_DROPS_SEED", "2901,2902,2903").split(",")]
ORDERS = 14
TIMEOUT = 30.0


def scenario(seed):
    return {"nextValidId": 1, "accounts": [ACCOUNT], "connectNotices": [], "seed": seed,
            "symbols": {"SPY": {"price": 412.50, "primaryExchange": "ARCA"},
                        "QQQ": {"price": 351.20, "primaryExchange": "NASDAQ"}},
            "fills": {"parts": 3, "delayMs": 40, "correctionEvery": 2,
                      "commissionFirst": 0.5, "correctionBeforeCommission": 0.5}}


def order_line(rng):
    symbol = rng.choice(("SPY", "QQQ"))
    return "openOrder; " + json.dumps({
        "transactionType": rng.choice(("BUY", "SELL")), "orderType": "MKT", "IB_Ticker": symbol,
        "IB_PrimaryExchange": "ARCA" if symbol == "SPY" else "NASDAQ",
        "quantity": rng.randint(2, 9), "account": ACCOUNT})


class Ledger:
    """The parent's book of fills: execId -> the last transaction message for it."""

    def __init__(self):
        self.fills = {}
        self.faults = []

    def take(self, m):
        if m["msgType"] == "addTransaction":
            stem = m["execId"][:-2]
            if any(i[:-2] == stem for i in self.fills):
                self.faults.append("fill added twice: %s" % json.dumps(m))
        elif m["msgType"] == "updateTransaction":
            if m["replacesExecId"] not in self.fills:
                self.faults.append("update of a fill never added: %s" % json.dumps(m))
            self.fills.pop(m["replacesExecId"], None)
        else:
            return
        self.fills[m["execId"]] = m

    def of(self, order_id):
        return {i: (m["quantity"], m["commission"]) for i, m in self.fills.items()
                if m["orderId"] == order_id}


class RandomDrops(unittest.TestCase):
    def test_no_fill_lost_or_doubled(self):
        for seed in SEEDS:
            with self.subTest(seed=seed):
                try:
                    self.campaign(seed)
                except BaseException:
                    sys.stderr.write("random drops: failed with seed %d; repeat it with "
                                     "OSTREL_DROPS_SEED=%d\n" % (seed, seed))
                    raise

    def campaign(self, seed):
        rng = random.Random(seed)
        broker = PaperBroker(scenario(seed))
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            drops = 0
            for _ in range(ORDERS):
                h.send(order_line(rng))
                # A drop soon after an order lands anywhere in its fills: between an execution
                # and its commission, its correction, its status, or in the next download. While
                # ostrel is away the orders go on filling, and what TWS sent meanwhile is lost.
                time.sleep(rng.uniform(0.0, 0.25))
                if rng.random() < 0.5:
                    away = rng.uniform(0.0, 0.4)
                    if away < 0.1:
                        broker.control("drop")
                    else:
                        broker.refuse()
                        time.sleep(away)
                        broker.accept_again()
                    drops += 1
            report = self.wait_all_completed(h)
            with broker.lock:
                taken = sorted(broker.orders)

            ledger = Ledger()
            for m in h.find_messages():
                ledger.take(m)
            self.assertEqual(ledger.faults, [])
            with broker.lock:
                book = {}
                for held in broker.executions.values():
                    e = held["execution"]
                    book.setdefault(e["execution.orderId"], {})[e["execution.execId"]] = (
                        int(e["execution.shares"]),
                        held["report"]["commissionReport.commission"])
                filled = {oid: (o.status, o.filled) for oid, o in broker.orders.items()}
            for order_id in taken:
                self.assertEqual(ledger.of(order_id), book.get(order_id, {}),
                                 "order %d: the parent's fills against the broker's" % order_id)
                self.assertEqual(sum(q for q, _ in ledger.of(order_id).values()),
                                 filled[order_id][1])
            for o in report:
                if o["orderId"] in taken:
                    self.assertEqual((o["orderId"], o["status"], o["warning"]),
                                     (o["orderId"], "Filled", ""))
                else:
                    # Placed just as the connection went, and never at the broker: it says so.
                    self.assertNotEqual(o["warning"], "", o)
                    self.assertEqual(ledger.of(o["orderId"]), {})
            self.assertGreater(len(taken), ORDERS // 2)
            self.assertGreater(drops, 0)
            print("random drops, seed %d: %d orders, %d drops, %d connections, %d fills"
                  % (seed, len(taken), drops, broker.connections, len(ledger.fills)))

    def wait_all_completed(self, h):
        """The orders of the accounts message once it lists every order sent, all completed."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            since = h.mark()
            h.send("checkAccounts;")
            report = h.wait_message("accounts", since=since, timeout=TIMEOUT)
            orders = [o for a in report["accounts"] for o in a["orders"]]
            if len(orders) == ORDERS and all(o["completed"] for o in orders):
                return orders
            if time.monotonic() > deadline:
                self.fail("%d of %d orders listed, not completed: %s" % (
                    len(orders), ORDERS, json.dumps([o for o in orders if not o["completed"]])))
            time.sleep(0.5)


if __name__ == "__main__":
    unittest.main()

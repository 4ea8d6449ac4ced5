"""Allocated batches against the paper broker's advisor account: the profiles are replaced, the
orders placed once the broker confirms, and the parent receives one addTransaction per client
account, whether the broker books the fills per client account or on the advisor account."""

import json
import os
import unittest

from harness import REPO, Harness
from sim.paper import PaperBroker

ADVISOR = "F1234567"
WAIT = 15.0

BATCH = [
    {"transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
     "IB_PrimaryExchange": "ARCA",
     "accounts": [{"IBaccount": "U1111111", "quantity": 10},
                  {"IBaccount": "U2222222", "quantity": 20}]},
    {"transactionType": "SELL", "orderType": "MKT", "IB_Ticker": "QQQ",
     "IB_PrimaryExchange": "NASDAQ",
     "accounts": [{"IBaccount": "U1111111", "quantity": 5}]},
]
# zobraId -> shares
EXPECTED = {
    ADVISOR + "/U1111111/SPY/BUY": 10,
    ADVISOR + "/U2222222/SPY/BUY": 20,
    ADVISOR + "/U1111111/QQQ/SELL": 5,
}


def scenario(name):
    return os.path.join(REPO, "sim", "scenarios", name)


class AllocatedBatch(unittest.TestCase):
    def run_batch(self, scenario_file):
        broker = PaperBroker(scenario(scenario_file))
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            since = h.mark()
            h.send("openOrder; " + json.dumps(BATCH))
            h.wait_log(r"replaceFAEnd: id: \d+, msg: ", timeout=WAIT)

            lines = {}
            for zobra_id in EXPECTED:
                m = h.wait_message("addTransaction", since=since, timeout=WAIT, zobraId=zobra_id)
                lines[zobra_id] = m
            for order_id in {m["orderId"] for m in lines.values()}:
                h.wait_message("orderStatus", since=since, timeout=WAIT, orderId=order_id,
                               completed=True)
            later = h.find_messages("addTransaction", since=since)

        with broker.lock:
            profiles = dict(broker.profiles)
            orders = [(o.account, o.fa_profile, o.action, o.quantity, o.symbol)
                      for o in broker.orders.values()]
        self.assertEqual(profiles, {"BUY_SPY": [("U1111111", 10.0), ("U2222222", 20.0)],
                                    "SELL_QQQ": [("U1111111", 5.0)]})
        self.assertEqual(orders, [(ADVISOR, "BUY_SPY", "BUY", 30.0, "SPY"),
                                  (ADVISOR, "SELL_QQQ", "SELL", 5.0, "QQQ")])
        # One line per client account and order, each with its own account and shares.
        self.assertEqual(sorted(m["zobraId"] for m in later), sorted(EXPECTED))
        for zobra_id, m in lines.items():
            self.assertEqual(m["account"], zobra_id.split("/")[1])
            self.assertEqual(m["quantity"], EXPECTED[zobra_id])
            self.assertGreater(m["price"], 0)
        return lines

    def test_fills_booked_per_client_account(self):
        lines = self.run_batch("advisor.json")
        for m in lines.values():
            self.assertGreater(m["commission"], 0)  # the broker's own commission per account

    def test_fills_booked_on_the_advisor_account(self):
        lines = self.run_batch("advisor-booked.json")
        # Spread at the order's average price, before any commission per account is known.
        spy = [m for z, m in lines.items() if "/SPY/" in z]
        self.assertEqual(spy[0]["price"], spy[1]["price"])
        for m in lines.values():
            self.assertEqual(m["commission"], 0.0)


if __name__ == "__main__":
    unittest.main()

"""The road of an order as the parent sees it, against the paper broker: a market order filled in
two executions (commissions after and before their executions), a limit order cancelled and
acknowledged, and a working order that survives a reconnection."""

import copy
import json
import unittest

from harness import Harness
from sim.paper import PaperBroker, load_scenario

ACCOUNT = "U1234567"
TIMEOUT = 10.0


def scenario(commission_first=False):
    sc = copy.deepcopy(load_scenario())
    sc["openOrders"] = []
    sc["connectNotices"] = []
    sc["fills"] = {"parts": 2, "delayMs": 100, "commissionFirst": commission_first,
                   "correctionEvery": 0}
    return sc


def order_line(**overrides):
    order = {"transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
             "IB_PrimaryExchange": "ARCA", "quantity": 10, "account": ACCOUNT}
    order.update(overrides)
    return "openOrder; " + json.dumps(order)


def ready(h):
    h.wait_message("connection", status=3, timeout=TIMEOUT)
    return h.wait_message("accounts", timeout=TIMEOUT)


def orders_in(accounts_message):
    return [o for a in accounts_message["accounts"] if a["name"] == ACCOUNT for o in a["orders"]]


class MarketOrder(unittest.TestCase):
    def check_filled_in_two_executions(self, commission_first):
        with Harness(PaperBroker(scenario(commission_first))) as h:
            ready(h)
            since = h.mark()
            h.send(order_line())
            done = h.wait_message("orderStatus", since=since, completed=True, timeout=TIMEOUT)
            order_id = done["orderId"]
            self.assertEqual((done["status"], done["filled"], done["remaining"], done["quantity"]),
                             ("Filled", 10, 0, 10))
            self.assertEqual(done["account"], ACCOUNT)
            self.assertGreater(done["orderOpenedTs"], 0)

            ours = [m for m in h.find_messages(since=since) if m.get("orderId") == order_id]
            statuses = [m for m in ours if m["msgType"] == "orderStatus"]
            fills = [m for m in ours if m["msgType"] == "addTransaction"]
            self.assertEqual([m["status"] for m in statuses][:2], ["PreSubmitted", "Submitted"])
            # completed once, after the last fill, and never taken back (TWS may repeat the
            # final status, and a completed order is reported again each time)
            flags = [m["completed"] for m in statuses]
            first = flags.index(True)
            self.assertTrue(all(flags[first:]), statuses)
            self.assertGreater(ours.index(statuses[first]),
                               max(i for i, m in enumerate(ours)
                                   if m["msgType"] == "addTransaction"))
            self.assertEqual(ours[-1]["completed"], True, "a completed report comes last")

            # one addTransaction per execution, each with its commission
            self.assertEqual([f["quantity"] for f in fills], [5, 5])
            for f in fills:
                self.assertEqual((f["account"], f["IB_Ticker"], f["transactionType"],
                                  f["orderType"]), (ACCOUNT, "SPY", "BUY", "MKT"))
                self.assertEqual(f["commission"], 1.0)
                self.assertGreater(f["price"], 0)
                self.assertNotIn("zobraId", f)
            self.assertEqual(len({f["execId"] for f in fills}), 2, fills)
            if commission_first:
                h.wait_log(r"execId\[0000e0d5\.\w+\.01\.01\] NOT FOUND, enqueuing this "
                           r"commission \(1\.000000\)\. Queue length: 1")

    def test_commissions_after_their_executions(self):
        self.check_filled_in_two_executions(commission_first=False)

    def test_commissions_before_their_executions(self):
        self.check_filled_in_two_executions(commission_first=True)


class LimitOrder(unittest.TestCase):
    def test_cancelled_then_acknowledged(self):
        with Harness(PaperBroker(scenario())) as h:
            ready(h)
            since = h.mark()
            # far below the market: it stays working
            h.send(order_line(orderType="LMT", lmtPrice=100.25, quantity=3))
            working = h.wait_message("orderStatus", since=since, status="Submitted",
                                     timeout=TIMEOUT)
            order_id = working["orderId"]
            self.assertEqual((working["lmtPrice"], working["quantity"], working["completed"]),
                             (100.25, 3, False))

            h.send("cancelOrder; {\"orderId\":%d}" % order_id)
            cancelled = h.wait_message("orderStatus", since=since, orderId=order_id,
                                       status="Cancelled", completed=True, timeout=TIMEOUT)
            self.assertEqual(cancelled["filled"], 0)

            since = h.mark()
            h.send("checkAccounts;")
            listed = orders_in(h.wait_message("accounts", since=since, timeout=TIMEOUT))
            self.assertEqual([o["orderId"] for o in listed], [order_id])

            h.send("acknowledgeOrder; {\"orderId\":%d}" % order_id)
            since = h.mark()
            h.send("checkAccounts;")
            self.assertEqual(orders_in(h.wait_message("accounts", since=since, timeout=TIMEOUT)),
                             [])

    def test_refused_change_leaves_the_order_reported_as_it_was(self):
        with Harness(PaperBroker(scenario())) as h:
            ready(h)
            since = h.mark()
            h.send(order_line(orderType="LMT", lmtPrice=100.25, quantity=3))
            order_id = h.wait_message("orderStatus", since=since, status="Submitted",
                                      timeout=TIMEOUT)["orderId"]
            h.send("changeOrder; {\"orderId\":%d,\"quantity\":4,\"lmtPrice\":-1,"
                   "\"orderType\":\"LMT\"}" % order_id)
            self.assertEqual(h.wait_message("error", since=since, timeout=TIMEOUT)["msg"],
                             "Order parsing: LMT order without limit price, cannot change")
            since = h.mark()
            h.send("checkAccounts;")
            listed = orders_in(h.wait_message("accounts", since=since, timeout=TIMEOUT))
            self.assertEqual([(o["orderType"], o["quantity"], o["lmtPrice"]) for o in listed],
                             [("LMT", 3, 100.25)])


class Reconnection(unittest.TestCase):
    def test_working_order_is_adopted_by_the_next_session(self):
        # Adopted, it keeps the time it was placed: the parent was told about it.
        broker = PaperBroker(scenario())
        with Harness(broker) as h:
            ready(h)
            since = h.mark()
            h.send(order_line(orderType="LMT", lmtPrice=100.25, quantity=3, IB_Ticker="IWM"))
            submitted = h.wait_message("orderStatus", since=since, status="Submitted",
                                       timeout=TIMEOUT)
            order_id = submitted["orderId"]

            since = h.mark()
            broker.control("drop")
            h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
            h.wait_message("connection", since=since, status=3, timeout=TIMEOUT)
            listed = orders_in(h.wait_message("accounts", since=since, timeout=TIMEOUT))
            self.assertEqual(len(listed), 1, listed)
            adopted = listed[0]
            self.assertEqual((adopted["orderId"], adopted["IB_Ticker"], adopted["quantity"],
                              adopted["lmtPrice"], adopted["status"], adopted["orderOpenedTs"]),
                             (order_id, "IWM", 3, 100.25, "Submitted",
                              submitted["orderOpenedTs"]))

            # the adopted order is tracked like any other
            since = h.mark()
            h.send("cancelOrder; {\"orderId\":%d}" % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, status="Cancelled",
                           completed=True, timeout=TIMEOUT)


if __name__ == "__main__":
    unittest.main()

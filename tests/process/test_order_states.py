"""What becomes of an order that TWS has accepted, against the paper broker: notices leave it
working, a refused change leaves it working at its old price, TWS's own final statuses complete
it, and a fill that arrives during a reconnection's download is reported as the order's
completion right after the accounts message."""

import copy
import json
import time
import unittest

from harness import Harness
from sim.paper import PaperBroker, load_scenario

ACCOUNT = "U1234567"
TIMEOUT = 10.0


def scenario(**overrides):
    sc = copy.deepcopy(load_scenario())
    sc["openOrders"] = []
    sc["connectNotices"] = []
    sc["fills"] = {"parts": 1, "delayMs": 100}
    sc.update(overrides)
    return sc


def order_line(**overrides):
    order = {"transactionType": "BUY", "orderType": "LMT", "lmtPrice": 100.25,
             "IB_Ticker": "SPY", "IB_PrimaryExchange": "ARCA", "quantity": 10,
             "account": ACCOUNT}
    order.update(overrides)
    if order["orderType"] == "MKT":
        del order["lmtPrice"]
    return "openOrder; " + json.dumps(order)


def ready(h):
    h.wait_message("connection", status=3, timeout=TIMEOUT)
    return h.wait_message("accounts", timeout=TIMEOUT)


def orders_in(accounts_message):
    return [o for a in accounts_message["accounts"] if a["name"] == ACCOUNT for o in a["orders"]]


def statuses_of(h, order_id, since=0):
    return h.find_messages("orderStatus", since=since, orderId=order_id)


def working_order(h):
    """Once the download is complete, places the limit order far below the market and waits until
    TWS works it; returns the message mark from before it and its id."""
    ready(h)
    since = h.mark()
    h.send(order_line())
    order_id = h.wait_message("orderStatus", since=since, status="Submitted",
                              timeout=TIMEOUT)["orderId"]
    return since, order_id


def listed(h):
    since = h.mark()
    h.send("checkAccounts;")
    return orders_in(h.wait_message("accounts", since=since, timeout=TIMEOUT))


class NoticesAboutAnAcceptedOrder(unittest.TestCase):
    def test_the_order_keeps_working_and_fills(self):
        broker = PaperBroker(scenario(orderNotices=[10311, 10349]))
        with Harness(broker) as h:
            ready(h)
            since = h.mark()
            h.send(order_line())
            routed = h.wait_message("orderStatus", since=since, warningCode=10311,
                                    timeout=TIMEOUT)
            order_id = routed["orderId"]
            preset = h.wait_message("orderStatus", since=since, warningCode=10349,
                                    timeout=TIMEOUT)
            for notice in (routed, preset):
                self.assertEqual((notice["status"], notice["completed"]),
                                 ("PreSubmitted", False), notice)
            self.assertEqual(preset["warning"], "Order TIF was set to DAY based on order preset.")
            # one orderStatus per notice
            self.assertEqual(len(h.find_messages("orderStatus", since=since, warningCode=10311)),
                             1)

            broker.set_price("SPY", 100.0)   # the limit is now marketable
            done = h.wait_message("orderStatus", since=since, orderId=order_id, completed=True,
                                  timeout=TIMEOUT)
            self.assertEqual((done["status"], done["filled"]), ("Filled", 10))
            fills = h.find_messages("addTransaction", since=since, orderId=order_id)
            self.assertEqual([f["quantity"] for f in fills], [10])
            self.assertNotIn("Cancelled", [m["status"] for m in statuses_of(h, order_id)])
            h.send("acknowledgeOrder; {\"orderId\":%d}" % order_id)
            self.assertEqual(listed(h), [])


class RefusedChange(unittest.TestCase):
    def check_refused(self, overrides, new_price, code):
        broker = PaperBroker(scenario(**overrides))
        with Harness(broker) as h:
            since, order_id = working_order(h)
            since = h.mark()
            h.send("changeOrder; {\"orderId\":%d,\"quantity\":10,\"lmtPrice\":%s,"
                   "\"orderType\":\"LMT\"}" % (order_id, new_price))
            refused = h.wait_message("orderStatus", since=since, orderId=order_id,
                                     warningCode=code, timeout=TIMEOUT)
            self.assertEqual((refused["lmtPrice"], refused["quantity"], refused["status"],
                              refused["completed"]), (100.25, 10, "Submitted", False))
            self.assertEqual(len(statuses_of(h, order_id, since)), 1)
            self.assertEqual([(o["orderId"], o["lmtPrice"], o["status"], o["completed"])
                              for o in listed(h)], [(order_id, 100.25, "Submitted", False)])
            self.assertEqual(broker.orders[order_id].lmt, 100.25)

            # still the broker's working order: a cancel ends it as usual
            since = h.mark()
            h.send("cancelOrder; {\"orderId\":%d}" % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, status="Cancelled",
                           completed=True, timeout=TIMEOUT)

    def test_a_change_taken_stays_through_the_cancel(self):
        with Harness(PaperBroker(scenario())) as h:
            since, order_id = working_order(h)
            h.send("changeOrder; {\"orderId\":%d,\"quantity\":10,\"lmtPrice\":100.5,"
                   "\"orderType\":\"LMT\"}" % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, lmtPrice=100.5,
                           timeout=TIMEOUT)
            since = h.mark()
            h.send("cancelOrder; {\"orderId\":%d}" % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, warningCode=202,
                           timeout=TIMEOUT)
            self.assertEqual([(m["lmtPrice"], m["status"]) for m in statuses_of(h, order_id,
                                                                                 since)][-1],
                             (100.5, "Cancelled"))

    def test_price_off_the_increment_110(self):
        self.check_refused({}, "100.255", 110)

    def test_modification_does_not_match_105(self):
        self.check_refused({"refuseChanges": 105}, "100.5", 105)


class FinalStatusesOfTws(unittest.TestCase):
    def test_api_cancelled_completes_and_is_acknowledged(self):
        broker = PaperBroker(scenario())
        with Harness(broker) as h:
            since, order_id = working_order(h)
            self.assertEqual(broker.control("status %d ApiCancelled" % order_id), "ok")
            done = h.wait_message("orderStatus", since=since, orderId=order_id, completed=True,
                                  timeout=TIMEOUT)
            self.assertEqual((done["status"], done["filled"]), ("ApiCancelled", 0))
            h.send("acknowledgeOrder; {\"orderId\":%d}" % order_id)
            self.assertEqual(listed(h), [])
            self.assertEqual(h.find_messages("error", since=since), [])

    def test_inactive_after_a_partial_fill_completes_once_the_fill_is_in(self):
        broker = PaperBroker(scenario(fills={"parts": 2, "delayMs": 1500}))
        with Harness(broker) as h:
            ready(h)
            since = h.mark()
            h.send(order_line(orderType="MKT"))
            first = h.wait_message("addTransaction", since=since, timeout=TIMEOUT)
            order_id = first["orderId"]
            h.wait_message("orderStatus", since=since, orderId=order_id, filled=5,
                           timeout=TIMEOUT)
            self.assertEqual(broker.control("status %d Inactive" % order_id), "ok")
            done = h.wait_message("orderStatus", since=since, orderId=order_id, completed=True,
                                  timeout=TIMEOUT)
            self.assertEqual((done["status"], done["filled"], done["remaining"]),
                             ("Inactive", 5, 5))
            self.assertEqual([f["quantity"] for f in h.find_messages("addTransaction",
                                                                      since=since)], [5])
            h.send("acknowledgeOrder; {\"orderId\":%d}" % order_id)
            self.assertEqual(listed(h), [])


class FillDuringTheDownload(unittest.TestCase):
    def test_the_completion_is_reported_after_the_accounts_message(self):
        broker = PaperBroker(scenario(fills={"parts": 2, "delayMs": 1500,
                                             "awayFillsInDownload": True}))
        with Harness(broker) as h:
            ready(h)
            since = h.mark()
            h.send(order_line(orderType="MKT"))
            first = h.wait_message("addTransaction", since=since, timeout=TIMEOUT)
            order_id = first["orderId"]

            # Away until the last fill has fallen due: it comes in the next download.
            broker.refuse()
            h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
            deadline = time.monotonic() + TIMEOUT
            while not broker.away_fills and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(broker.away_fills)
            back = h.mark()
            broker.accept_again()
            report = h.wait_message("accounts", since=back, timeout=3 * TIMEOUT)
            after = h.messages.index(report)
            done = h.wait_message("orderStatus", since=after, orderId=order_id,
                                  timeout=TIMEOUT)
            self.assertEqual((done["status"], done["filled"], done["remaining"],
                              done["completed"]), ("Filled", 10, 0, True))
            self.assertEqual([o["completed"] for o in orders_in(report)], [True])
            # nothing between the accounts message and it, and only once
            self.assertEqual(h.messages[after + 1], done)
            self.assertEqual(len(statuses_of(h, order_id, after)), 1)
            # the download held it back until then
            self.assertEqual(statuses_of(h, order_id, back)[0], done)

            fills = h.find_messages("addTransaction", orderId=order_id)
            self.assertEqual([f["quantity"] for f in fills], [5, 5])
            self.assertEqual(len({f["execId"] for f in fills}), 2)
            h.send("acknowledgeOrder; {\"orderId\":%d}" % order_id)
            self.assertEqual(listed(h), [])

    def test_an_order_only_reported_in_the_download_gets_none(self):
        # Working and filled 3 of 10 before ostrel started: TWS reports it (openOrder, then its
        # orderStatus) in the download, and nothing about it changes there.
        partly = {"orderId": 900, "account": ACCOUNT, "symbol": "IWM", "primaryExchange": "ARCA",
                  "action": "BUY", "orderType": "LMT", "quantity": 10, "lmtPrice": 150.0,
                  "filled": 3, "avgPrice": 149.5}
        with Harness(PaperBroker(scenario(openOrders=[partly]))) as h:
            report = ready(h)
            self.assertEqual([(o["orderId"], o["filled"], o["remaining"], o["completed"])
                              for o in orders_in(report)], [(900, 3, 7, False)])
            listed(h)
            self.assertEqual(statuses_of(h, 900), [])


if __name__ == "__main__":
    unittest.main()

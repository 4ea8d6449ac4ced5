"""No fill lost on the way in (issue 29, items 4 and 7), against the paper broker: an order entered
in TWS that fills at once, whose execution and commission come before the order itself, and a fill
that a dropped connection hid, which the next connection reports only as its correction with the
commission under the original's id. Each fill reaches the parent once, with its commission, and
the order completes after it without a warning."""

import unittest

from harness import Harness
from sim.paper import PaperBroker
from test_fills import ledger, scenario
from test_orders import ACCOUNT, order_line, orders_in, ready

TIMEOUT = 15.0


def listed(h):
    since = h.mark()
    h.send("checkAccounts;")
    return orders_in(h.wait_message("accounts", since=since, timeout=TIMEOUT))


class FillBeforeItsOrder(unittest.TestCase):
    def test_issue_29_item_4_an_order_entered_in_tws_that_fills_at_once(self):
        for commission_first in (False, True):
            broker = PaperBroker(scenario({"parts": 1, "commissionFirst": commission_first}))
            with self.subTest(commission_first=commission_first), Harness(broker) as h:
                ready(h)
                since = h.mark()
                order_id = broker.enter_tws_order(ACCOUNT, "BUY", 10, "SPY")
                done = h.wait_message("orderStatus", since=since, orderId=order_id,
                                      completed=True, timeout=TIMEOUT)
                self.assertEqual((done["status"], done["filled"], done["remaining"],
                                  done["warning"], done["orderOpenedTs"]),
                                 ("Filled", 10, 0, "", 0))
                ours = [m for m in h.find_messages(since=since) if m.get("orderId") == order_id]
                fills = [m for m in ours if m["msgType"] == "addTransaction"]
                self.assertEqual([(f["quantity"], f["commission"], f["account"]) for f in fills],
                                 [(10, 1.0, ACCOUNT)])
                self.assertLess(ours.index(fills[0]), ours.index(done))
                with broker.lock:
                    self.assertEqual(fills[0]["price"], broker.orders[order_id].last_price)
                h.wait_log(r"execDetails: execution \S+ held until order %d enters the book"
                           % order_id)
                # Nothing of it is left waiting, and nothing comes twice.
                self.assertEqual([(o["orderId"], o["completed"]) for o in listed(h)],
                                 [(order_id, True)])
                self.assertEqual(ledger(h.find_messages(since=since), order_id),
                                 {fills[0]["execId"]: 10})


class CorrectionAfterAReconnection(unittest.TestCase):
    def test_issue_29_item_7_the_fill_comes_only_as_its_correction(self):
        # The broker drops the connection as it makes the execution it then corrects: the next
        # connection's download brings the correction (....01.02) and the commission under the
        # original's id (....01.01).
        for parts in (1, 2):
            broker = PaperBroker(scenario({"parts": parts, "correctionEvery": 1,
                                           "dropBeforeCorrection": True}))
            with self.subTest(parts=parts), Harness(broker) as h:
                ready(h)
                since = h.mark()
                h.send(order_line())
                h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
                placed = h.find_messages("orderStatus", since=since)[0]
                order_id = placed["orderId"]
                done = h.wait_message("orderStatus", since=since, orderId=order_id,
                                      completed=True, timeout=TIMEOUT * parts)
                self.assertEqual((done["status"], done["filled"], done["warning"]),
                                 ("Filled", 10, ""))
                book = ledger(h.find_messages(since=since), order_id)
                with broker.lock:
                    held = {e["execution"]["execution.execId"]: e
                            for e in broker.executions.values()
                            if e["execution"]["execution.orderId"] == order_id}
                self.assertEqual(book, {i: e["execution"]["execution.shares"]
                                        for i, e in held.items()})
                self.assertTrue(all(i.endswith(".02") for i in book), book)
                fills = h.find_messages("addTransaction", since=since, orderId=order_id)
                self.assertEqual(
                    sorted((f["execId"], f["commission"]) for f in fills),
                    sorted((i, e["report"]["commissionReport.commission"])
                           for i, e in held.items()))
                h.wait_log(r"addCommissionToTransaction: no execution has id \S+\.01\.01; it is "
                           r"a commission of execution \S+\.01\.02")


if __name__ == "__main__":
    unittest.main()

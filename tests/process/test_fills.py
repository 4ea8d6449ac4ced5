"""Every fill reported exactly once, against the paper broker playing the orderings TWS produces:
Filled before the last execution, openOrder Filled without an orderStatus, corrections before
and after their commissions, repeated commissions, executions that only a request for
executions brings (or nothing brings), cancels refused on working and on filled orders, and an
error about the account request; and, callback by callback from a scripted peer, a cancelled
order and a refused cancel while a fill's commission is still on its way. The parent's ledger
(addTransaction adds, updateTransaction replaces) must hold the order's shares exactly once, and
completed must come only after it."""

import json
import unittest

from harness import Harness
from sim.paper import PaperBroker
from sim.peer import ScriptedPeer
from test_orders import ACCOUNT, order_line, orders_in, ready
from test_orders import scenario as plain_scenario

TIMEOUT = 15.0
# The request id of the day's executions that the start-up download asks for.
DOWNLOAD_EXECUTIONS = 2147483647


def scenario(fills=None, **overrides):
    sc = plain_scenario()
    sc["fills"] = dict({"parts": 2, "delayMs": 50}, **(fills or {}))
    sc.update(overrides)
    return sc


def ledger(messages, order_id):
    """execId -> shares as a parent books the transaction lines; fails on a double booking."""
    book = {}
    for m in messages:
        if m.get("orderId") != order_id or m["msgType"] not in ("addTransaction",
                                                                 "updateTransaction"):
            continue
        if m["msgType"] == "addTransaction":
            assert m["execId"] not in book, "fill added twice: %s" % m
        else:
            assert m["replacesExecId"] in book, "update of a fill never added: %s" % m
            del book[m["replacesExecId"]]
        book[m["execId"]] = m["quantity"]
    return book


def listed_orders(h):
    since = h.mark()
    h.send("checkAccounts;")
    return orders_in(h.wait_message("accounts", since=since, timeout=TIMEOUT))


def missing_fills_requests(broker):
    """Requests for executions beside the one every start-up download makes."""
    with broker.lock:
        return sum(1 for r in broker.requests
                   if r.name == "reqExecutions" and r.int("reqId") != DOWNLOAD_EXECUTIONS)


class Orderings(unittest.TestCase):
    def place_and_complete(self, h):
        since = h.mark()
        h.send(order_line())
        done = h.wait_message("orderStatus", since=since, completed=True, timeout=TIMEOUT)
        before = h.find_messages(since=since)
        before = before[:before.index(done)]
        return since, done, before

    def test_the_fill_is_booked_once_whatever_the_ordering(self):
        cases = [
            {"statusBeforeLastExecution": True},
            {"statusBeforeLastExecution": True, "commissionFirst": True},
            {"openOrderOnly": True},
            {"correctionEvery": 1, "correctionCommission": True},
            {"correctionEvery": 2, "correctionBeforeCommission": True},
            {"repeatCommission": True},
        ]
        for fills in cases:
            with self.subTest(fills=fills), Harness(PaperBroker(scenario(fills))) as h:
                ready(h)
                since, done, before = self.place_and_complete(h)
                order_id = done["orderId"]
                self.assertEqual((done["status"], done["filled"], done["remaining"]),
                                 ("Filled", 10, 0))
                self.assertEqual(done["warning"], "")
                self.assertEqual(sum(ledger(before, order_id).values()), 10,
                                 "completed before its fills were booked")

                # Late reports (a correction, a repeated commission) replace, never add.
                h.send('acknowledgeOrder; {"orderId":%d}' % order_id)
                self.assertEqual(listed_orders(h), [])
                self.assertEqual(sum(ledger(h.find_messages(since=since), order_id).values()),
                                 10)
                if fills.get("repeatCommission") or fills.get("correctionCommission"):
                    self.assertTrue(h.find_messages("updateTransaction", since=since))

    def test_an_execution_only_the_request_brings(self):
        broker = PaperBroker(scenario({"loseExecutionEvery": 2}))
        with Harness(broker) as h:
            ready(h)
            since, done, before = self.place_and_complete(h)
            self.assertEqual(done["warning"], "")
            self.assertEqual(sum(ledger(before, done["orderId"]).values()), 10)
            self.assertEqual(missing_fills_requests(broker), 1)
            h.wait_log(r"requesting the executions \(reqId \d+\)")

    def test_an_execution_nothing_brings_completes_with_a_warning(self):
        broker = PaperBroker(scenario({"loseExecutionEvery": 2, "forgetLostExecutions": True}))
        with Harness(broker) as h:
            ready(h)
            since, done, before = self.place_and_complete(h)
            self.assertEqual(done["warning"], "Fills not all reported by the broker")
            self.assertEqual(done["status"], "Filled")
            self.assertEqual(sum(ledger(before, done["orderId"]).values()), 5)
            self.assertEqual(missing_fills_requests(broker), 1)


    def test_a_refused_or_unanswered_request_still_ends_the_wait(self):
        # The executions request waits 5 s, and an unanswered one 10 s more.
        for how in ("error", "ignore"):
            fills = {"loseExecutionEvery": 2, "forgetLostExecutions": True,
                     "laterExecutionRequests": how}
            broker = PaperBroker(scenario(fills))
            with self.subTest(how=how), Harness(broker) as h:
                ready(h)
                since = h.mark()
                h.send(order_line())
                done = h.wait_message("orderStatus", since=since, completed=True,
                                      timeout=3 * TIMEOUT)
                before = h.find_messages(since=since)
                before = before[:before.index(done)]
                self.assertEqual((done["status"], done["warning"]),
                                 ("Filled", "Fills not all reported by the broker"))
                self.assertEqual(sum(ledger(before, done["orderId"]).values()), 5)
                self.assertEqual(missing_fills_requests(broker), 1)
                if how == "error":
                    # The refusal is printed after the completion it causes.
                    h.wait_message("error", since=since, errCode=322, timeout=TIMEOUT)
                refusals = [m for m in h.find_messages("error", since=since)
                            if m.get("errCode") == 322]
                self.assertEqual(len(refusals), 1 if how == "error" else 0)
                # Completed once: no later answer or turn of the clock completes it again.
                h.send('acknowledgeOrder; {"orderId":%d}' % done["orderId"])
                self.assertEqual(listed_orders(h), [])
                self.assertEqual(len(h.find_messages("orderStatus", since=since, completed=True,
                                                     warning=done["warning"])), 1)


class Refusals(unittest.TestCase):
    def test_refused_cancel_keeps_a_working_order_that_cannot_be_acknowledged(self):
        with Harness(PaperBroker(scenario(refuseCancels=True))) as h:
            ready(h)
            since = h.mark()
            h.send(order_line(orderType="LMT", lmtPrice=100.25, quantity=3))
            order_id = h.wait_message("orderStatus", since=since, status="Submitted",
                                      timeout=TIMEOUT)["orderId"]
            h.send('cancelOrder; {"orderId":%d}' % order_id)
            refused = h.wait_message("orderStatus", since=since, warningCode=161,
                                     timeout=TIMEOUT)
            self.assertEqual((refused["status"], refused["completed"]), ("Submitted", False))
            self.assertIn("not in a cancellable state", refused["warning"])

            since = h.mark()
            h.send('acknowledgeOrder; {"orderId":%d}' % order_id)
            self.assertEqual(h.wait_message("error", since=since, timeout=TIMEOUT),
                             {"msgType": "error", "orderId": order_id,
                              "msg": "Acknowledging the order failed: it is not completed!"})
            self.assertEqual([o["orderId"] for o in listed_orders(h)], [order_id])

    def test_refused_cancel_keeps_a_filled_order_filled(self):
        with Harness(PaperBroker(scenario())) as h:
            ready(h)
            since = h.mark()
            h.send(order_line(quantity=4))
            done = h.wait_message("orderStatus", since=since, completed=True, timeout=TIMEOUT)
            h.send('cancelOrder; {"orderId":%d}' % done["orderId"])
            refused = h.wait_message("orderStatus", since=since, warningCode=161,
                                     timeout=TIMEOUT)
            self.assertEqual((refused["status"], refused["completed"], refused["filled"]),
                             ("Filled", True, 4))

    def test_an_error_about_the_account_request_leaves_the_order_alone(self):
        # One account, next valid id 1: the account request takes 2, the first order 3.
        broker = PaperBroker(scenario(nextValidId=1))
        with Harness(broker) as h:
            ready(h)
            account_ids = [r.int("reqId") for r in broker.requests
                           if r.name == "reqAccountUpdatesMulti"]
            self.assertEqual(account_ids, [2])
            since = h.mark()
            h.send(order_line(orderType="LMT", lmtPrice=100.25, quantity=3))
            working = h.wait_message("orderStatus", since=since, status="Submitted",
                                     timeout=TIMEOUT)
            self.assertEqual(working["orderId"], 3)

            broker.control("error 2 321 Error validating request")
            h.wait_message("error", since=since, errCode=321, timeout=TIMEOUT)
            listed = listed_orders(h)
            self.assertEqual([(o["orderId"], o["status"], o["completed"]) for o in listed],
                             [(3, "Submitted", False)])


class ScriptedOrderings(unittest.TestCase):
    """Orderings the paper broker does not play, sent callback by callback: a final status or a
    refusal while a fill's commission is still on its way."""

    ACCOUNT = "DU123456"

    def place(self, h):
        since = h.mark()
        h.send("openOrder; " + json.dumps({
            "transactionType": "BUY", "orderType": "LMT", "lmtPrice": 100.0, "IB_Ticker": "SPY",
            "IB_PrimaryExchange": "ARCA", "quantity": 10, "account": self.ACCOUNT}))
        order_id = h.sim.wait_for("placeOrder", timeout=TIMEOUT).int("orderId")
        self.status(h, order_id, "Submitted", 0)
        h.wait_message("orderStatus", since=since, orderId=order_id, status="Submitted",
                       timeout=TIMEOUT)
        return order_id

    def status(self, h, order_id, status, filled):
        h.sim.send("orderStatus", orderId=order_id, status=status, filled=filled,
                   remaining=10 - filled, avgFillPrice=100.0 if filled else 0, permId=77,
                   lastFillPrice=100.0 if filled else 0)

    def execution(self, h, order_id, exec_id, shares, price=100.0):
        h.sim.send("execDetails", {
            "reqId": -1, "execution.orderId": order_id, "execution.execId": exec_id,
            "execution.acctNumber": self.ACCOUNT, "execution.side": "BOT",
            "execution.shares": shares, "execution.price": price, "execution.cumQty": shares,
            "execution.avgPrice": 100.0, "execution.permId": 77, "contract.symbol": "SPY",
            "contract.secType": "STK", "contract.currency": "USD", "contract.exchange": "SMART"})

    def open_order(self, h, order_id, status):
        h.sim.send("openOrder", {
            "orderId": order_id, "contract.symbol": "SPY", "contract.secType": "STK",
            "contract.currency": "USD", "contract.exchange": "SMART", "order.action": "BUY",
            "order.totalQuantity": 10, "order.orderType": "LMT", "order.lmtPrice": 100.0,
            "order.account": self.ACCOUNT, "order.permId": 77, "orderState.status": status})

    def commission(self, h, exec_id):
        h.sim.send("commissionReport", {"commissionReport.execId": exec_id,
                                        "commissionReport.commission": 1.0,
                                        "commissionReport.currency": "USD"})

    def check_completes_with_its_commission(self, h, order_id, since, status, shares):
        """Not completed (and not acknowledgeable) until the commission comes; then the fill,
        then the completion, with the status the broker gave."""
        mark = h.mark()
        h.send('acknowledgeOrder; {"orderId":%d}' % order_id)
        h.wait_message("error", since=mark, orderId=order_id, timeout=TIMEOUT)
        self.commission(h, "0001.01")
        done = h.wait_message("orderStatus", since=since, orderId=order_id, completed=True,
                              timeout=TIMEOUT)
        ours = [m for m in h.find_messages(since=since) if m.get("orderId") == order_id]
        fills = [m for m in ours if m["msgType"] == "addTransaction"]
        self.assertEqual([(f["quantity"], f["execId"]) for f in fills], [(shares, "0001.01")])
        self.assertLess(ours.index(fills[0]), ours.index(done))
        self.assertEqual({m["status"] for m in ours[1:] if m["msgType"] == "orderStatus"},
                         {status})
        return done

    def test_a_cancelled_order_waits_for_its_fills_commission(self):
        with Harness(ScriptedPeer(startup=True)) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            order_id = self.place(h)
            since = h.mark()
            self.execution(h, order_id, "0001.01", 4)
            self.status(h, order_id, "Cancelled", 4)
            cancelled = h.wait_message("orderStatus", since=since, orderId=order_id,
                                       status="Cancelled", timeout=TIMEOUT)
            self.assertFalse(cancelled["completed"])
            self.check_completes_with_its_commission(h, order_id, since, "Cancelled", 4)

    def test_a_refused_cancel_leaves_a_filled_order_waiting_for_its_commission(self):
        with Harness(ScriptedPeer(startup=True)) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            order_id = self.place(h)
            since = h.mark()
            self.execution(h, order_id, "0001.01", 10)
            self.status(h, order_id, "Filled", 10)
            h.sim.send_error(order_id, 161, "Cancel attempted when order is not in a "
                                            "cancellable state.  Order permId =77")
            refused = h.wait_message("orderStatus", since=since, orderId=order_id,
                                     warningCode=161, timeout=TIMEOUT)
            self.assertEqual((refused["status"], refused["completed"]), ("Filled", False))
            done = self.check_completes_with_its_commission(h, order_id, since, "Filled", 10)
            self.assertEqual((done["filled"], done["remaining"]), (10, 0))

    def test_a_refused_cancel_leaves_a_working_order_working(self):
        with Harness(ScriptedPeer(startup=True)) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            order_id = self.place(h)
            since = h.mark()
            self.execution(h, order_id, "0001.01", 3)
            self.commission(h, "0001.01")
            self.status(h, order_id, "Submitted", 3)
            text = "OrderId %d that needs to be cancelled cannot be cancelled, state: " \
                   "PendingCancel." % order_id
            h.sim.send_error(order_id, 10148, text)
            refused = h.wait_message("orderStatus", since=since, orderId=order_id,
                                     warningCode=10148, timeout=TIMEOUT)
            self.assertEqual((refused["status"], refused["filled"], refused["completed"],
                              refused["warning"]), ("Submitted", 3, False, text))


    def test_filled_in_open_order_alone_takes_its_numbers_from_the_fills(self):
        # With no orderStatus at all, or with one that priced only the first 5 shares.
        for partial_status in (False, True):
            with self.subTest(partial_status=partial_status), \
                    Harness(ScriptedPeer(startup=True)) as h:
                h.wait_message("accounts", timeout=TIMEOUT)
                order_id = self.place(h)
                since = h.mark()
                for exec_id, price in (("0001.01", 100.0), ("0002.01", 102.0)):
                    self.execution(h, order_id, exec_id, 5, price)
                    self.commission(h, exec_id)
                    if partial_status and exec_id == "0001.01":
                        self.status(h, order_id, "Submitted", 5)
                self.open_order(h, order_id, "Filled")
                done = h.wait_message("orderStatus", since=since, orderId=order_id,
                                      completed=True, timeout=TIMEOUT)
                self.assertEqual((done["status"], done["filled"], done["remaining"],
                                  done["avgFilledPrice"]), ("Filled", 10, 0, 101.0))
                self.assertEqual(len(h.find_messages("addTransaction", since=since)), 2)



class LogFileKeepsUp(unittest.TestCase):
    def test_a_burst_of_fills_is_in_the_log_file_before_the_parent_reads_it(self):
        # 300 executions at once: their log lines are written to the file off the main loop, yet
        # every log line the parent reads is in the file by then (a parent may kill ostrel the
        # moment it has read a fill and still find it logged).
        with Harness(PaperBroker(scenario({"parts": 300, "delayMs": 0}))) as h:
            behind = []
            seen = set()
            state = {"file": None, "rest": b""}

            def check(line):
                if not line.startswith("[") or line in seen:
                    return
                if state["file"] is None:
                    state["file"] = open(h.log_path, "rb")
                data = state["rest"] + state["file"].read()
                lines = data.split(b"\r\n")
                state["rest"] = lines.pop()
                seen.update(x.decode("utf-8", "replace") for x in lines)
                if line not in seen:
                    behind.append(line)

            h.ostrel.line_hook = check
            ready(h)
            since = h.mark()
            h.send(order_line(quantity=300))
            done = h.wait_message("orderStatus", since=since, completed=True, timeout=TIMEOUT)
            self.assertEqual(done["filled"], 300)
            self.assertEqual(len(h.find_messages("addTransaction", since=since)), 300)
            self.assertEqual(behind, [])
            if state["file"]:
                state["file"].close()


if __name__ == "__main__":
    unittest.main()

"""Nothing lost across a disconnection: what TWS sent just before it closed the connection reaches
the parent before the status-1 message, an order that never left (waiting for the pacer when the
connection dropped) is reported as not sent, and what became of an order while ostrel was away is
reported after the reconnection, each fill once."""

import contextlib
import json
import re
import time
import unittest

from harness import Harness
from sim import codec
from sim.paper import PaperBroker
from sim.peer import ScriptedPeer

ACCOUNT = "DU123456"
TIMEOUT = 15.0
NOT_SENT = "Not sent: the connection to TWS was lost."
NOT_FOUND = "Not found at the broker after the reconnection"


def order_line(quantity=10, **overrides):
    order = {"transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
             "IB_PrimaryExchange": "ARCA", "quantity": quantity, "account": ACCOUNT}
    order.update(overrides)
    return "openOrder; " + json.dumps(order)


def line_index(h, predicate, since=0):
    """The index in ostrel's stdout of the first line at or after `since` that matches."""
    with h.ostrel.cond:
        for i, line in enumerate(h.ostrel.lines[since:], since):
            if predicate(line):
                return i
    raise AssertionError("no such line in ostrel's output")


def is_message(msg_type, **fields):
    def match(line):
        if not line.startswith("{"):
            return False
        m = json.loads(line)
        return m.get("msgType") == msg_type and all(m.get(k) == v for k, v in fields.items())
    return match


class LastMessagesBeforeAClose(unittest.TestCase):
    def test_a_fill_sent_just_before_a_clean_close_comes_before_status_1(self):
        peer = ScriptedPeer(startup=True, accounts=ACCOUNT)
        with Harness(peer) as h:
            since = 0
            for round_ in range(3):
                h.wait_message("accounts", since=since, timeout=TIMEOUT)
                start = len(h.ostrel.lines)
                mark = peer.mark()
                since = h.mark()
                h.send(order_line())
                req = peer.wait_for("placeOrder", since=mark, timeout=TIMEOUT)
                oid = req.int("orderId")
                exec_id = "0000e0d5.0000%04x.01.01" % (round_ + 1)
                # In one write behind a run of notices, with the end of the stream right after.
                notices = b"".join(codec.frame(codec.error_fields(-1, 2104, "farm %d" % i))
                                   for i in range(1000))
                peer.send_raw(notices + codec.frame(codec.encode("execDetails", {
                    "reqId": -1, "execution.orderId": oid, "contract.symbol": "SPY",
                    "contract.secType": "STK", "contract.exchange": "SMART",
                    "contract.currency": "USD", "execution.execId": exec_id,
                    "execution.acctNumber": ACCOUNT, "execution.side": "BOT",
                    "execution.shares": 10.0, "execution.price": 412.5,
                    "execution.permId": 77 + round_, "execution.cumQty": 10.0,
                    "execution.avgPrice": 412.5})) + codec.frame(codec.encode(
                        "commissionReport", {"commissionReport.execId": exec_id,
                                             "commissionReport.commission": 1.25,
                                             "commissionReport.currency": "USD"})))
                peer.hang_up()
                h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
                fill = line_index(h, is_message("addTransaction", orderId=oid), start)
                down = line_index(h, is_message("connection", status=1), start)
                closed = line_index(h, lambda line: line.endswith("] Connection Closed"), start)
                self.assertLess(fill, closed)
                self.assertLess(closed, down)
                got = h.find_messages("addTransaction", since=since, orderId=oid)
                self.assertEqual(len(got), 1)
                self.assertEqual((got[0]["quantity"], got[0]["commission"]), (10, 1.25))
                h.wait_message("connection", since=since, status=3, timeout=TIMEOUT)

    def test_a_burst_of_notices_before_a_close_is_delivered_whole(self):
        peer = ScriptedPeer(startup=True, accounts=ACCOUNT)
        with Harness(peer) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            since = h.mark()
            for i in range(5000):
                peer.notice(2104, "Market data farm connection is OK:usfarm%d" % i)
            peer.hang_up()
            h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
            notices = h.find_messages("warning", since=since, errCode=2104)
            self.assertEqual(len(notices), 5000)
            self.assertEqual(notices[-1]["msg"], "Market data farm connection is OK:usfarm4999")
            statuses = [i for i, m in enumerate(h.messages[since:])
                        if m["msgType"] == "connection" and m["status"] == 1]
            self.assertGreater(statuses[0], max(i for i, m in enumerate(h.messages[since:])
                                                if m["msgType"] == "warning"))


def fill_scenario(parts=1, delay_ms=100, server_version=157):
    return {"nextValidId": 1, "accounts": [ACCOUNT], "connectNotices": [],
            "symbols": {"SPY": {"price": 412.50, "primaryExchange": "ARCA"}},
            "fills": {"parts": parts, "delayMs": delay_ms}, "serverVersion": server_version}


class OrdersNeverSent(unittest.TestCase):
    def test_each_of_120_orders_is_placed_at_the_broker_or_reported_not_sent(self):
        # Limit orders far from the market: at the broker they stay working.
        broker = PaperBroker(fill_scenario())
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            logs = h.log_mark()
            since = h.mark()
            for _ in range(120):
                h.send(order_line(1, orderType="LMT", lmtPrice=1.0))
            # All 120 handed to the client layer, most of them waiting for the rate limit, and
            # the broker done with those that went out in the first burst.
            wait_until(lambda: len(placed_ids(h, logs)) == 120)
            wait_quiet(broker)
            broker.close_connection()
            h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
            h.wait_message("accounts", since=since, timeout=TIMEOUT)

            ids = placed_ids(h, logs)
            self.assertEqual(len(ids), 120)
            with broker.lock:
                at_broker = {oid for oid in broker.orders}
            not_sent = [m["orderId"] for m in h.find_messages("orderStatus", since=since,
                                                              warningCode=504, completed=True)]
            # One that left just as the connection went, and that the broker never got, is
            # settled by the next session.
            not_sent += [m["orderId"] for m in h.find_messages(
                "orderStatus", since=since, completed=True, warning=NOT_FOUND)]
            self.assertEqual(len(not_sent), len(set(not_sent)), "each reported once")
            self.assertTrue(not_sent, "the drop left orders in the pacer")
            self.assertFalse(at_broker & set(not_sent))
            self.assertEqual(sorted(at_broker | set(not_sent)), sorted(ids), (sorted(at_broker), sorted(not_sent)))
            for m in h.find_messages("orderStatus", since=since, warningCode=504):
                self.assertEqual((m["status"], m["warning"]), ("Cancelled", NOT_SENT))
            # Before the parent hears that the connection is gone.
            down = line_index(h, is_message("connection", status=1))
            last_report = max(line_index(h, is_message("orderStatus", orderId=oid,
                                                       warningCode=504)) for oid in not_sent)
            self.assertLess(last_report, down)


def wait_until(condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("condition not met within %.1f s" % timeout)
        time.sleep(0.02)


def wait_quiet(broker, quiet=0.2):
    """Until the broker has taken no request for `quiet` seconds."""
    seen, since = None, time.monotonic()
    while time.monotonic() - since < quiet:
        with broker.lock:
            now = len(broker.requests)
        if now != seen:
            seen, since = now, time.monotonic()
        time.sleep(0.01)


def placed_ids(h, since):
    ids = []
    for line in h.logs[since:]:
        m = re.search(r"\] Order was placed\. Id: (\d+)$", line)
        if m:
            ids.append(int(m.group(1)))
    return ids


def broker_order(broker, order_id):
    with broker.lock:
        o = broker.orders.get(order_id)
        return (o.status, o.filled) if o else None


def fill_at_399(broker, order_id):
    broker.set_price("SPY", 399.0)
    wait_until(lambda: broker_order(broker, order_id) == ("Filled", 10))


def cancel(broker, order_id):
    with broker.lock:
        broker.orders[order_id].status = "Cancelled"


class FillsWhileAway(unittest.TestCase):
    """An order the parent was told about fills, wholly or in part, while ostrel is away."""

    def away(self, h, broker, while_away):
        """Drops the connection, runs while_away() with ostrel shut out, lets it back in and
        waits for the new session's accounts message. Returns the message index of the drop."""
        since = h.mark()
        broker.refuse()
        down = h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
        # Everything the old session had read is delivered before status 1, so what follows
        # the status-1 message is the new session's alone.
        self.down_at = next(i for i, m in enumerate(h.messages) if m is down) + 1
        while_away()
        broker.accept_again()
        h.wait_message("connection", since=since, status=3, timeout=TIMEOUT)
        h.wait_message("accounts", since=since, timeout=TIMEOUT)
        return since

    @contextlib.contextmanager
    def order_left_working(self, server_version, lmt_price, while_away):
        """A buy limit order reported Submitted, then a drop: while_away(broker, order_id) runs
        with ostrel shut out. Yields (h, the Submitted report, the drop's mark) once the next
        session's accounts message is in."""
        broker = PaperBroker(fill_scenario(server_version=server_version))
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            h.send(order_line(orderType="LMT", lmtPrice=lmt_price))
            placed = h.wait_message("orderStatus", status="Submitted", timeout=TIMEOUT)
            since = self.away(h, broker, lambda: while_away(broker, placed["orderId"]))
            yield h, placed, since

    def check_reported_once(self, h, order_id, placed):
        done = h.wait_message("orderStatus", orderId=order_id, completed=True, timeout=TIMEOUT)
        self.assertEqual((done["status"], done["filled"], done["remaining"]), ("Filled", 10, 0))
        self.assertEqual(done["orderOpenedTs"], placed["orderOpenedTs"])
        fills = h.find_messages("addTransaction", orderId=order_id)
        self.assertEqual(sum(f["quantity"] for f in fills), 10, fills)
        self.assertEqual(len({f["execId"] for f in fills}), len(fills), fills)
        self.assertTrue(all(f["commission"] == 1.0 for f in fills), fills)
        self.assertEqual(h.find_messages("updateTransaction", orderId=order_id), [])
        self.assertEqual(len(h.find_messages("orderStatus", orderId=order_id, completed=True)), 1)
        # Neither TWS's completed order nor its executions carry the average: the fills give it.
        average = sum(f["quantity"] * f["price"] for f in fills) / 10
        self.assertAlmostEqual(done["avgFilledPrice"], average, places=6)
        return fills

    def test_a_fill_while_away_is_reported_once_with_its_commission_and_completion(self):
        # From server version 150 TWS reports the order among its completed orders; below, the
        # executions alone tell that it was filled.
        for version in (157, 144):
            with self.subTest(server_version=version), \
                    self.order_left_working(version, 400.0, fill_at_399) as (h, placed, since):
                fills = self.check_reported_once(h, placed["orderId"], placed)
                self.assertEqual(len(fills), 1)
                self.assertGreaterEqual(h.messages.index(fills[0]), since)

    def test_an_order_cancelled_while_away_is_completed_after_the_reconnection(self):
        # TWS's completed orders bring its final status; without them (below server version
        # 150) the order is settled as not found.
        for version, status, warning in ((157, "Cancelled", ""), (144, "Submitted", NOT_FOUND)):
            with self.subTest(server_version=version), \
                    self.order_left_working(version, 1.0, cancel) as (h, placed, _):
                order_id = placed["orderId"]
                done = h.wait_message("orderStatus", orderId=order_id, completed=True,
                                      timeout=TIMEOUT)
                self.assertEqual((done["status"], done["warning"], done["filled"]),
                                 (status, warning, 0))
                self.assertEqual(done["orderOpenedTs"], placed["orderOpenedTs"])
                about = [m for m in h.find_messages(since=self.down_at)
                         if m.get("orderId") == order_id]
                self.assertEqual(about, [done])

    def test_fills_reported_before_the_drop_are_not_reported_again(self):
        # Two executions: the first reaches the parent, the second comes while ostrel is away.
        broker = PaperBroker(fill_scenario(parts=2, delay_ms=400))
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            h.send(order_line())
            placed = h.wait_message("orderStatus", status="PreSubmitted", timeout=TIMEOUT)
            order_id = placed["orderId"]
            first = h.wait_message("addTransaction", orderId=order_id, timeout=TIMEOUT)
            since = self.away(h, broker, lambda: wait_until(
                lambda: broker_order(broker, order_id) == ("Filled", 10)))
            fills = self.check_reported_once(h, order_id, placed)
            self.assertEqual(fills[0], first)
            self.assertEqual(len(fills), 2)

    def test_a_completed_order_is_not_reported_again_after_a_reconnection(self):
        broker = PaperBroker(fill_scenario())
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            h.send(order_line())
            placed = h.wait_message("orderStatus", status="PreSubmitted", timeout=TIMEOUT)
            order_id = placed["orderId"]
            h.wait_message("orderStatus", orderId=order_id, completed=True, timeout=TIMEOUT)
            since = self.away(h, broker, lambda: None)
            # The harness may not yet have read the old session's last re-report of the
            # completed order when the drop is marked; only the new session must stay silent.
            about = [m for m in h.find_messages(since=self.down_at) if m.get("orderId") == order_id]
            self.assertEqual(about, [])
            # Still in the book until the parent acknowledges it.
            report = h.find_messages("accounts", since=since)[-1]
            listed = [o["orderId"] for a in report["accounts"] for o in a["orders"]]
            self.assertEqual(listed, [order_id])


class TheDownloadsExecutions(unittest.TestCase):
    def test_a_refused_request_still_ends_the_download(self):
        # TWS answers an error instead of execDetailsEnd: the download must not wait for ever.
        sc = fill_scenario()
        sc["fills"]["downloadExecutionRequest"] = "error"
        broker = PaperBroker(sc)
        with Harness(broker) as h:
            refused = h.wait_message("error", errCode=322, timeout=TIMEOUT)
            report = h.wait_message("accounts", timeout=TIMEOUT)
            self.assertLess(h.messages.index(refused), h.messages.index(report))
            h.send(order_line())
            h.wait_message("orderStatus", status="Filled", completed=True, timeout=TIMEOUT)


class SellAllAcrossADrop(unittest.TestCase):
    def test_the_mode_completes_and_every_position_is_sold_exactly_once(self):
        import test_pacing
        sc = test_pacing.scenario(test_pacing.RATE)
        broker = PaperBroker(sc)
        with Harness(broker, startup_line="sellAll") as h:
            # The orders go out at the rate limit, about 6 s for all of them: drop halfway.
            wait_until(lambda: len(test_pacing.placed_requests(broker)) >= 150, timeout=60)
            since = h.mark()
            broker.close_connection()
            h.wait_message("connection", since=since, status=1, timeout=60)
            h.wait_log(re.escape(test_pacing.SOLD), timeout=60)
            wait_until(lambda: len(test_pacing.sold_lines(h)) == 10, timeout=60)
            mark = h.mark()
            h.send("checkAccounts; ")
            report = h.wait_message("accounts", since=mark, timeout=60)
            self.assertEqual(len(test_pacing.sold_lines(h)), 10)
            self.assertTrue(h.find_messages("orderStatus", since=since, warningCode=504),
                            "the drop left orders unsent")

        reqs = test_pacing.placed_requests(broker)
        sold = sorted((r.get("order.account"), r.get("contract.symbol")) for r in reqs)
        want = sorted((p["account"], p["symbol"]) for p in sc["positions"] if p["quantity"])
        self.assertEqual(sold, want, "one order per position at the broker")
        self.assertGreater(broker.connections, 1)
        with broker.lock:
            self.assertEqual({q for q, _ in broker.positions.values()}, {0.0})
        for account in report["accounts"]:
            self.assertEqual([p for p in account["positions"] if p["quantity"]], [])
            self.assertTrue(all(o["completed"] for o in account["orders"]), account["name"])


if __name__ == "__main__":
    unittest.main()

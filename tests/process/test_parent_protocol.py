"""What a parent gets for its own lines: the shell's commands answered in every state, unknown
commands refused, accepted changes confirmed, orders tagged with the parent's orderRef, and broker
errors about orders that have left the book tied to their id."""

import json
import socket
import time
import unittest

from harness import Harness, OstrelProcess, validate_command
from sim.paper import PaperBroker
from sim.peer import ScriptedPeer
import test_disconnection
from test_disconnection import broker_order, fill_scenario, wait_until
from test_orders import ACCOUNT, TIMEOUT, order_line, orders_in, scenario

# What the parent may expect of the commands that need no session. Without an answer of their own
# they would wait for one (for ever while TWS is down, 5 s while a hand-shake waits): the bound
# stays below that and leaves room for a loaded machine.
ANSWER_S = 3.0


class ClosedPort:
    """A local port that refuses every connection: bound, never listening, so that no other
    process can take it while the test runs."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def resting_line(**overrides):
    """A limit order far below the market: it stays working."""
    return order_line(orderType="LMT", lmtPrice=100.25, quantity=3, **overrides)


def ours(h, order_id, since=0, kind="orderStatus"):
    return [m for m in h.find_messages(kind, since=since) if m["orderId"] == order_id]


def send(h, line):
    """An order command the parent means ostrel to accept: its JSON must fit the published
    command schema."""
    validate_command(line)
    h.send(line)


def unknown(name):
    return {"msgType": "error", "msg": "Unknown command: " + name}


# line, then what it must be answered with: (msgType, keys) or None for "no message".
SHELL_ROWS = [
    ("showVersion;", ("version", {"major": 3, "minor": 2})),
    ("checkAccounts;", ("connection", {"status": 1})),
    ("hello", ("error", unknown("hello"))),
    ("showversion;", ("error", unknown("showversion"))),
    ("showVersion", ("error", unknown("showVersion"))),
    ("checkAccounts", ("error", unknown("checkAccounts"))),
]


def check_answered(test, p, rows):
    for line, (kind, keys) in rows:
        with test.subTest(line=line):
            since = p.mark()
            p.send(line)
            p.wait_message(kind, since=since, timeout=ANSWER_S, **keys)


def check_quits_at_once(test, p):
    started = time.monotonic()
    p.send("quit")
    test.assertEqual(p.wait_exit(TIMEOUT), 0)
    test.assertLess(time.monotonic() - started, ANSWER_S)


class NoTws(unittest.TestCase):
    def setUp(self):
        self.closed = ClosedPort()
        self.addCleanup(self.closed.close)
        self.p = OstrelProcess([self.closed.port])
        self.addCleanup(self.p.cleanup)
        self.addCleanup(self.p.stop)
        self.p.wait_message("connection", status=1, timeout=TIMEOUT)

    def test_shell_commands_are_answered_at_once(self):
        p = self.p
        # Twice round, spaced, so that some lines arrive while the loop rests between rotations.
        for _ in range(2):
            for row in SHELL_ROWS:
                check_answered(self, p, [row])
                time.sleep(0.3)
        # While disconnected, checkAccounts; has no book to report.
        self.assertEqual(p.find_messages("accounts"), [])
        self.assertEqual(sum(1 for l in p.logs if l.endswith("] checkAccounts: not connected, "
                                                              "no accounts.")), 2)

    def test_quit_ends_at_once_and_order_commands_wait(self):
        p = self.p
        p.send('cancelOrder; {"orderId":5}')
        since = p.mark()
        p.send("showVersion;")
        p.wait_message("version", since=since, timeout=ANSWER_S)
        self.assertFalse([l for l in p.logs if "cancelOrder" in l])
        check_quits_at_once(self, p)


class SilentTws(unittest.TestCase):
    def test_shell_commands_are_answered_while_the_hand_shake_waits(self):
        # TWS accepts the connection but takes its time over the hand-shake (5 s before ostrel
        # gives up on it).
        peer = ScriptedPeer(silent=True).start()
        self.addCleanup(peer.stop)
        p = OstrelProcess([peer.port])
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        p.wait_log(r"Connection attempt 1: ", timeout=TIMEOUT)
        time.sleep(0.3)  # well inside the hand-shake wait
        check_answered(self, p, SHELL_ROWS[:3])
        check_quits_at_once(self, p)


class NotReady(unittest.TestCase):
    def test_check_accounts_before_the_session_knows_its_accounts(self):
        # The peer completes the hand-shake but announces neither the next id nor the accounts.
        peer = ScriptedPeer(startup=False)
        with Harness(peer) as h:
            h.wait_message("connection", status=3, timeout=TIMEOUT)
            peer.wait_for("startApi", timeout=TIMEOUT)
            since = h.mark()
            h.send("checkAccounts;")
            h.wait_message("connection", since=since, status=3, timeout=ANSWER_S)
            h.send("hello")
            h.wait_message("error", since=since, timeout=ANSWER_S, **unknown("hello"))
            self.assertEqual(h.find_messages("accounts"), [])


class UnknownCommands(unittest.TestCase):
    def test_each_unknown_line_gets_an_error_with_its_name(self):
        rows = [(line, keys) for line, (kind, keys) in SHELL_ROWS if kind == "error"] + [
            ('say"hi', unknown('say"hi')),
            ("x" * 100 + "; {}", unknown("x" * 64)),
            ("openOrder {}", unknown("openOrder")),
        ]
        with Harness(ScriptedPeer(startup=True)) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            for line, keys in rows:
                with self.subTest(line=line):
                    since, logs = h.mark(), h.log_mark()
                    h.send(line)
                    self.assertEqual(h.wait_message("error", since=since, timeout=TIMEOUT),
                                     keys)
                    h.wait_log(r"\] ostrel: unknow command: ", since=logs)


class ConfirmedChange(unittest.TestCase):
    # change payload, whether the broker refuses it, the reported (lmtPrice, quantity,
    # warningCode), and the remaining shares of the reports that follow before the cancel: a new
    # quantity changes the broker's remaining too, which its own orderStatus then reports.
    ROWS = [
        ("new price", {"quantity": 3, "lmtPrice": 101.5}, False, (101.5, 3, 0), []),
        ("new quantity", {"quantity": 5, "lmtPrice": 100.25}, False, (100.25, 5, 0), [5]),
        ("the same values", {"quantity": 3, "lmtPrice": 100.25}, False, (100.25, 3, 0), []),
        ("refused by the broker", {"quantity": 4, "lmtPrice": 99.0}, True, (100.25, 3, 329),
         []),
    ]

    def test_each_answered_change_gives_one_order_status(self):
        broker = PaperBroker(scenario())
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            for name, change, refused, want, later in self.ROWS:
                with self.subTest(name):
                    since = h.mark()
                    send(h, resting_line())
                    working = h.wait_message("orderStatus", since=since, status="Submitted",
                                             timeout=TIMEOUT)
                    order_id = working["orderId"]
                    # lastChangeTs counts seconds: let one pass, so that a new one shows. A
                    # margin past the second, as the C library's clock may lag by a tick.
                    while time.time() < working["lastChangeTs"] + 1.1:
                        time.sleep(0.05)
                    broker.refuse_changes = refused
                    since = h.mark()
                    send(h, "changeOrder; " + json.dumps(dict(change, orderId=order_id,
                                                             orderType="LMT")))
                    report = h.wait_message("orderStatus", since=since, orderId=order_id,
                                            timeout=TIMEOUT)
                    self.assertEqual((report["lmtPrice"], report["quantity"],
                                      report["warningCode"]), want)
                    if not refused:
                        self.assertGreater(report["lastChangeTs"], working["lastChangeTs"])
                    broker.refuse_changes = False

                    # Nothing else about the order until it is cancelled.
                    send(h, 'cancelOrder; {"orderId":%d}' % order_id)
                    h.wait_message("orderStatus", since=since, orderId=order_id,
                                   status="Cancelled", timeout=TIMEOUT)
                    before_cancel = [m for m in ours(h, order_id, since)
                                     if m["status"] != "Cancelled"]
                    self.assertEqual(before_cancel[0], report)
                    self.assertEqual([m["remaining"] for m in before_cancel[1:]], later)


class ErrorsAboutOrdersOutsideTheBook(unittest.TestCase):
    def test_the_error_names_the_order(self):
        broker = PaperBroker(scenario())
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            since = h.mark()
            send(h, resting_line())
            order_id = h.wait_message("orderStatus", since=since, status="Submitted",
                                      timeout=TIMEOUT)["orderId"]
            send(h, 'cancelOrder; {"orderId":%d}' % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, status="Cancelled",
                           completed=True, timeout=TIMEOUT)
            send(h, 'acknowledgeOrder; {"orderId":%d}' % order_id)
            h.send("showVersion;")  # the acknowledgement has run once this is answered
            h.wait_message("version", since=since, timeout=TIMEOUT)

            rows = [
                ("a late cancel confirmation", lambda: broker.control("error %d 202" % order_id),
                 {"errCode": 202, "orderId": order_id}),
                ("a cancel of an id TWS does not know",
                 lambda: send(h, 'cancelOrder; {"orderId":%d}' % (order_id + 500)),
                 {"errCode": 10147, "orderId": order_id + 500}),
                ("an id that never named an order", lambda: broker.control("error 4242 200"),
                 {"errCode": 200}),
            ]
            # The order left the book before the connection went: the next session still knows
            # the id for an order's.
            for when in ("", ", after a reconnection"):
                if when:
                    since = h.mark()
                    broker.control("drop")
                    h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
                    h.wait_message("accounts", since=since, timeout=TIMEOUT)
                for name, cause, keys in rows:
                    with self.subTest(name + when):
                        since = h.mark()
                        cause()
                        got = h.wait_message("error", since=since, errCode=keys["errCode"],
                                             timeout=TIMEOUT)
                        self.assertEqual({k: v for k, v in got.items() if k != "msg"},
                                         dict(keys, msgType="error"))


class OrderRef(unittest.TestCase):
    def test_an_order_keeps_its_tag_through_its_fills_and_an_untagged_one_has_none(self):
        broker = PaperBroker(scenario())
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            ids = {}
            # Each on its own ticker, so that a late report of the first cannot pass for the
            # second's.
            for ref, ticker in (("alpha-1", "SPY"), (None, "QQQ")):
                since = h.mark()
                send(h, order_line(IB_Ticker=ticker, **({"orderRef": ref} if ref else {})))
                done = h.wait_message("orderStatus", since=since, IB_Ticker=ticker,
                                      completed=True, timeout=TIMEOUT)
                ids[ref] = done["orderId"]
            self.assertEqual(broker.orders[ids["alpha-1"]].order_ref, "alpha-1")
            for ref, order_id in ids.items():
                with self.subTest(ref=ref):
                    mine = [m for m in h.find_messages() if m.get("orderId") == order_id]
                    kinds = [m["msgType"] for m in mine]
                    self.assertEqual(kinds.count("addTransaction"), 2, kinds)
                    # TWS reports a market order with limit price 0, and every message comes
                    # after its first answer.
                    self.assertEqual({m["lmtPrice"] for m in mine}, {0.0})
                    for m in mine:
                        if ref:
                            self.assertEqual(m.get("orderRef"), ref, m)
                            # right after orderId
                            keys = list(m)
                            self.assertEqual(keys[keys.index("orderId") + 1], "orderRef")
                        else:
                            self.assertNotIn("orderRef", m)

    def test_the_tag_survives_a_change_a_reconnection_and_the_adoption(self):
        sc = scenario()
        sc["openOrders"] = [{"orderId": 900, "account": ACCOUNT, "symbol": "IWM",
                             "primaryExchange": "ARCA", "action": "BUY", "orderType": "LMT",
                             "quantity": 10, "lmtPrice": 150.00, "orderRef": "entered in TWS"}]
        broker = PaperBroker(sc)
        with Harness(broker) as h:
            listed = {o["orderId"]: o for o in orders_in(h.wait_message("accounts",
                                                                        timeout=TIMEOUT))}
            self.assertEqual(listed[900]["orderRef"], "entered in TWS")

            since = h.mark()
            send(h, resting_line(orderRef="beta-2"))
            order_id = h.wait_message("orderStatus", since=since, status="Submitted",
                                      timeout=TIMEOUT)["orderId"]
            send(h, 'changeOrder; {"orderId":%d,"quantity":3,"lmtPrice":101,"orderType":"LMT"}'
                   % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, lmtPrice=101.0,
                           timeout=TIMEOUT)
            self.assertEqual(broker.orders[order_id].order_ref, "beta-2")

            since = h.mark()
            broker.control("drop")
            h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
            listed = {o["orderId"]: o for o in orders_in(h.wait_message("accounts", since=since,
                                                                        timeout=TIMEOUT))}
            self.assertEqual((listed[order_id]["orderRef"], listed[order_id]["lmtPrice"]),
                             ("beta-2", 101.0))
            self.assertEqual(listed[900]["orderRef"], "entered in TWS")

            since = h.mark()
            send(h, 'cancelOrder; {"orderId":%d}' % order_id)
            cancelled = h.wait_message("orderStatus", since=since, orderId=order_id,
                                       status="Cancelled", timeout=TIMEOUT)
            self.assertEqual(cancelled["orderRef"], "beta-2")

    def test_an_order_that_fills_while_ostrel_is_away_is_reported_with_its_tag(self):
        broker = PaperBroker(fill_scenario())
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            send(h, order_line(orderType="LMT", lmtPrice=400.0, orderRef="gamma-3",
                               account=test_disconnection.ACCOUNT))
            order_id = h.wait_message("orderStatus", status="Submitted", timeout=TIMEOUT)["orderId"]
            since = h.mark()
            broker.refuse()
            h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
            broker.set_price("SPY", 399.0)
            wait_until(lambda: broker_order(broker, order_id) == ("Filled", 10))
            broker.accept_again()
            done = h.wait_message("orderStatus", since=since, orderId=order_id, completed=True,
                                  timeout=TIMEOUT)
            self.assertEqual(done["orderRef"], "gamma-3")
            fills = h.find_messages("addTransaction", since=since, orderId=order_id)
            self.assertTrue(fills)
            self.assertTrue(all(f["orderRef"] == "gamma-3" for f in fills), fills)

    def test_a_tag_that_is_no_short_text_is_refused(self):
        broker = PaperBroker(scenario())
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=TIMEOUT)
            for name, ref in (("41 characters", "r" * 41), ("a number", 41), ("null", None)):
                with self.subTest(name):
                    since = h.mark()
                    line = order_line(orderRef=ref)
                    with self.assertRaises(AssertionError):
                        validate_command(line)
                    h.send(line)
                    self.assertEqual(h.wait_message("error", since=since, timeout=TIMEOUT),
                                     {"msgType": "error",
                                      "msg": "Order parsing failed (orderRef)!"})
            since = h.mark()
            send(h, resting_line(orderRef="r" * 40))
            h.wait_message("orderStatus", since=since, orderRef="r" * 40, timeout=TIMEOUT)
            self.assertEqual(len(broker.orders), 1)


if __name__ == "__main__":
    unittest.main()

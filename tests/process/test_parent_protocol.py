"""What a parent gets for its own lines: the shell's commands answered in every state, unknown
commands refused, accepted changes confirmed, orders tagged with the parent's orderRef, and broker
errors about orders that have left the book tied to their id."""

import copy
import json
import socket
import time
import unittest

from harness import Harness, OstrelProcess
from sim.paper import PaperBroker, load_scenario
from sim.peer import ScriptedPeer

ACCOUNT = "U1234567"
TIMEOUT = 10.0
# What the parent may expect of the commands that need no session.
ANSWER_S = 1.0


class ClosedPort:
    """A local port that refuses every connection: bound, never listening, so that no other
    process can take it while the test runs."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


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
        # Twice round, so that some lines arrive while the loop rests between rotations.
        for _ in range(2):
            for line, (kind, keys) in SHELL_ROWS:
                with self.subTest(line=line):
                    since = p.mark()
                    p.send(line)
                    p.wait_message(kind, since=since, timeout=ANSWER_S, **keys)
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
        started = time.monotonic()
        p.send("quit")
        self.assertEqual(p.wait_exit(TIMEOUT), 0)
        self.assertLess(time.monotonic() - started, ANSWER_S)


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


if __name__ == "__main__":
    unittest.main()

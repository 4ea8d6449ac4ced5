"""Hostile input from the parent and the broker: refused whole, never run, never a forged line."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import Harness, _kill, _spawn, ostrel_binary
from sim.peer import ScriptedPeer
from test_shell import free_ports

ACCOUNT = "DU123456"
TOO_LONG = {"msgType": "error",
            "msg": "Command line too long (more than 10239 characters), ignored"}


def connected(h):
    h.wait_message("connection", status=3)
    h.wait_message("accounts")


def order(**keys):
    base = {"transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
            "IB_PrimaryExchange": "ARCA", "quantity": 10, "account": ACCOUNT}
    base.update(keys)
    return base


class LongLines(unittest.TestCase):
    def test_a_line_beyond_the_limit_is_refused_whole(self):
        place = "openOrder; " + json.dumps(order())
        cases = (("quit at offset 10239", "x" * 10239 + "quit"),
                 ("an order at offset 10239", "x" * 10239 + place),
                 ("a megabyte of text", "y" * (1 << 20) + "quit"))
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            for name, line in cases:
                with self.subTest(name):
                    since = h.mark()
                    mark = h.sim.mark()
                    h.send(line)
                    h.send("showVersion;")
                    self.assertEqual(h.wait_message("error", since=since), TOO_LONG)
                    h.wait_message("version", since=since)
                    self.assertIsNone(h.ostrel.proc.poll())
                    self.assertEqual(
                        [r for r in h.sim.requests[mark:] if r.name == "placeOrder"], [])
            # the longest line that fits still runs
            since = h.mark()
            h.send(place + " " * (10238 - len(place)))
            h.sim.wait_for("placeOrder")
            self.assertEqual(h.find_messages("error", since=since), [])

    def test_a_start_up_line_beyond_the_limit_is_refused_too(self):
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT),
                     startup_line="sellAll" + " " * 10239 + "quit") as h:
            h.wait_message("version")
            self.assertEqual(h.wait_message("error"), TOO_LONG)
            connected(h)
            self.assertEqual(h.messages[0]["msgType"], "version")
            self.assertIsNone(h.ostrel.proc.poll())
            self.assertFalse(any("sellAll" in line for line in h.logs))


class RefusedNumbers(unittest.TestCase):
    def test_numbers_the_broker_cannot_mean_are_refused(self):
        quantity = "Order parsing failed (quantity)!"
        cases = (
            ('"quantity":1e308', quantity), ('"quantity":1e999', quantity),
            ('"quantity":9223372036854775808', quantity), ('"quantity":-5', quantity),
            ('"quantity":0', quantity), ('"quantity":0.4', quantity),
            ('"quantity":"NaN"', quantity),
            ('"quantity":10,"orderType":"LMT","lmtPrice":1e999', "Order parsing failed (lmtPrice)!"),
        )
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            mark = h.sim.mark()
            for keys, refusal in cases:
                with self.subTest(keys):
                    since = h.mark()
                    h.send('openOrder; {"transactionType":"BUY","orderType":"MKT",'
                           '"IB_Ticker":"SPY","IB_PrimaryExchange":"ARCA","account":"%s",%s}'
                           % (ACCOUNT, keys))
                    self.assertEqual(h.wait_message("error", since=since)["msg"], refusal)
            # a working order whose change carries such numbers keeps its values
            since = h.mark()
            h.send("openOrder; " + json.dumps(order(orderType="LMT", lmtPrice=400.5)))
            placed = h.sim.wait_for("placeOrder", since=mark)
            self.assertEqual(placed.get("order.totalQuantity"), "10")
            order_id = placed.int("orderId")
            for change in ('"quantity":1e999,"lmtPrice":400', '"quantity":0,"lmtPrice":400',
                           '"quantity":10,"lmtPrice":1e999'):
                with self.subTest(change=change):
                    since = h.mark()
                    h.send('changeOrder; {"orderId":%d,"orderType":"LMT",%s}' % (order_id, change))
                    self.assertEqual(h.wait_message("error", since=since)["msg"],
                                     "Order parsing (changeExistingOrder) failed!")
            self.assertEqual(len([r for r in h.sim.requests[mark:] if r.name == "placeOrder"]), 1)
            h.send("checkAccounts;")
            report = h.wait_message("accounts", since=since)
            self.assertEqual(report["accounts"][0]["orders"][0]["lmtPrice"], 400.5)

    def test_a_batch_element_with_such_a_quantity_refuses_the_batch(self):
        advisor = "F1234567"
        with Harness(ScriptedPeer(startup=True, accounts=advisor + ",U1111111")) as h:
            connected(h)
            mark = h.sim.mark()
            since = h.mark()
            batch = [{"transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
                      "IB_PrimaryExchange": "ARCA",
                      "accounts": [{"IBaccount": "U1111111", "quantity": 1e308}]}]
            h.send("openOrder; " + json.dumps(batch))
            self.assertEqual(h.wait_message("error", since=since)["msg"],
                             "Order parsing failed (quantity)!, element 0")
            h.send("showVersion;")
            h.wait_message("version", since=since)
            self.assertEqual([r.name for r in h.sim.requests[mark:]
                              if r.name in ("replaceFA", "placeOrder")], [])


class EscapedNul(unittest.TestCase):
    def test_text_that_json_cuts_at_an_escaped_nul_is_refused(self):
        # cJSON ends a string at \u0000: cut, each of these would be another order.
        fields = (("IB_Ticker", "SPY\\u0000X"), ("account", ACCOUNT + "\\u0000x"),
                  ("orderType", "MKT\\u0000x"), ("IB_PrimaryExchange", "ARCA\\u0000x"),
                  ("orderRef", "tag\\u0000x"))
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            mark = h.sim.mark()
            for key, text in fields:
                with self.subTest(key):
                    since = h.mark()
                    line = json.dumps(order(**{key: "@"})).replace('"@"', '"%s"' % text)
                    h.send("openOrder; " + line)
                    self.assertEqual(h.wait_message("error", since=since)["msg"],
                                     "Order parsing failed!")
            since = h.mark()
            h.send("openOrder; " + json.dumps(order(orderType="LMT", lmtPrice=1.5)))
            placed = h.sim.wait_for("placeOrder", since=mark)
            order_id = placed.int("orderId")
            since = h.mark()
            h.send('changeOrder; {"orderId":%d,"orderType":"MKT\\u0000LMT","quantity":10,'
                   '"lmtPrice":2}' % order_id)
            self.assertEqual(h.wait_message("error", since=since)["msg"],
                             "Order parsing (changeExistingOrder) failed!")
            # an escaped backslash before "u0000" is ordinary text, and the order goes out
            h.send("openOrder; " + json.dumps(order(orderRef="a\\u0000b")))
            h.sim.wait_for("placeOrder", since=mark, **{"order.orderRef": "a\\u0000b"})
            self.assertEqual(len([r for r in h.sim.requests[mark:] if r.name == "placeOrder"]), 2)


class AccountValues(unittest.TestCase):
    def test_values_that_are_not_finite_go_out_as_zero(self):
        class Peer(ScriptedPeer):
            def _answer_startup(self, req):
                if req.name == "reqAccountUpdatesMulti":
                    for key, value in (("NetLiquidation", "nan"), ("TotalCashBalance", "inf"),
                                       ("UnrealizedPnL", "1e309")):
                        self.send("accountUpdateMulti", reqId=req.int("reqId"), account=ACCOUNT,
                                  modelCode="", key=key, value=value, currency="USD")
                super()._answer_startup(req)

        with Harness(Peer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            account = h.wait_message("accounts")["accounts"][0]
            self.assertEqual((account["cashInHand"], account["currentNAV"],
                              account["unrealizedPnL"]), (0, 0, 0))
            for key in ("cashInHand", "currentNAV", "unrealizedPnL"):
                h.wait_log(r"accounts: %s of account %s is not a finite number \(" % (key, ACCOUNT))


# What Python's str.splitlines() takes for a line end, besides CR and LF.
LINE_ENDS = ("\r", "\n", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029")


class LineEndsInLogText(unittest.TestCase):
    def test_no_line_end_of_any_splitter_reaches_the_log_raw(self):
        forged = '{"msgType":"connection","status":1}'
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            for i, end in enumerate(LINE_ENDS):
                with self.subTest(char=hex(ord(end))):
                    logs = h.log_mark()
                    # a broker text, and a ticker through the position report
                    h.sim.notice(2104, "farm%s%s" % (end, forged))
                    h.sim.send("position", account=ACCOUNT,
                               **{"contract.symbol": "T%d%s[fake]" % (i, end),
                                  "contract.secType": "STK", "contract.currency": "USD",
                                  "position": 1, "avgCost": 1.0})
                    h.wait_log(r"Code: 2104, Msg: farm", since=logs)
                    h.wait_message("position", ticker="T%d%s[fake]" % (i, end))
            h.send("showVersion;")
            h.wait_message("version", since=h.mark() - 1)
            with open(h.log_path, encoding="utf-8", newline="") as f:
                text = f.read()
            with h.ostrel.cond:
                stdout = "\n".join(h.ostrel.lines)
        for piece in (text, stdout):
            for line in piece.splitlines():
                self.assertFalse(line.startswith(forged), line)
                self.assertFalse(line.startswith("[fake]"), line)
                if line.startswith("{"):
                    json.loads(line)
        # CR and LF are checked by the splitting above: a command's own line end stays in its line
        for end in LINE_ENDS[2:]:
            self.assertNotIn(end, text)

    def test_no_line_end_of_any_splitter_reaches_a_plain_line_raw(self):
        """The broker's text on the plain diagnostic lines: a display group's contract and the
        allocation profiles' names and data (XML itself takes only NEL, U+2028 and U+2029)."""
        forged = '{"msgType":"connection","status":1}'
        advisor = "F1234567"
        profile = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListOfAllocationProfiles>"
                   "<AllocationProfile><name>%s</name><type>1</type></AllocationProfile>"
                   "</ListOfAllocationProfiles>")
        with Harness(ScriptedPeer(startup=True, accounts=advisor + ",U1111111")) as h:
            connected(h)
            logs = h.log_mark()
            for end in LINE_ENDS:
                h.sim.send_fields(["68", "1", "4", "c%s%s" % (end, forged)])
            for end in LINE_ENDS[7:]:
                h.sim.send("receiveFA", faDataType=2, cxml=profile % ("P%s%s" % (end, forged)))
                h.sim.send("receiveFA", faDataType=2,
                           cxml=profile % ("P</name><note>n%s%s</note><name>P" % (end, forged)))
            # the same connection, so every frame before it has been read when it is logged
            h.sim.notice(2104, "frames read")
            h.wait_log(r"Code: 2104, Msg: frames read", since=logs)
            with h.ostrel.cond:
                stdout = "\n".join(h.ostrel.lines)
        plain = [line for line in stdout.split("\n")
                 if line.startswith(("Display Group Updated", "XML parsing error", "We have data"))]
        self.assertEqual(len(plain), len(LINE_ENDS) + 2 * len(LINE_ENDS[7:]), plain)
        for line in stdout.splitlines():
            self.assertFalse(line.startswith(forged), line)


class BrokerIds(unittest.TestCase):
    def test_next_valid_id_cannot_shut_the_gate_or_reuse_an_id(self):
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT, next_id=1)) as h:
            connected(h)
            # an order placed in TWS, adopted with an id far above the session's counter
            since = h.mark()
            h.sim.send("openOrder", orderId=900, **{
                "contract.symbol": "IWM", "contract.secType": "STK", "contract.exchange": "SMART",
                "contract.currency": "USD", "order.action": "BUY", "order.totalQuantity": 5,
                "order.orderType": "LMT", "order.lmtPrice": 10.0, "order.account": ACCOUNT,
                "orderState.status": "Submitted"})
            h.wait_message("orderStatus", since=since, orderId=900)
            ids = []
            for name, broker_id in (("minus one", -1), ("zero", 0), ("the adopted order's", 900),
                                    ("the last order's", None)):
                with self.subTest(name):
                    mark = h.sim.mark()
                    h.sim.send("nextValidId", orderId=ids[-1] if broker_id is None else broker_id)
                    h.send("openOrder; " + json.dumps(order()))
                    ids.append(h.sim.wait_for("placeOrder", since=mark).int("orderId"))
            self.assertTrue(all(i > 900 for i in ids), ids)
            self.assertEqual(len(set(ids)), len(ids), ids)
            since = h.mark()
            h.send("checkAccounts;")
            held = [o["orderId"] for o in h.wait_message("accounts", since=since)["accounts"][0]
                    ["orders"]]
            self.assertEqual(sorted(held), sorted([900] + ids))


# The messages whose callbacks do nothing: the client skips them unread, as known ids.
IGNORED_IDS = (2, 8, 46, 56, 77, 78, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92, 93, 94, 95,
               100)


class IgnoredBrokerMessages(unittest.TestCase):
    def test_ignored_messages_leave_no_line_whatever_they_hold(self):
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            since, logs = h.mark(), h.log_mark()
            for msg_id in IGNORED_IDS:
                h.sim.send_fields([str(msg_id), "1", "x", "", "2147483648", "1e400"])
                h.sim.send_fields([str(msg_id)])
            # an id no one knows is still reported, once; it comes last on the same connection,
            # so every frame before it has been read when its error arrives
            h.sim.send_fields(["9999", "1"])
            h.sim.send_fields(["9999", "2"])
            h.wait_message("error", since=since, errCode=505)
            h.send("showVersion;")
            h.wait_message("version", since=since)
            self.assertEqual([m["errCode"] for m in h.find_messages("error", since=since)], [505])
            with h.ostrel.cond:
                errors = [line for line in h.logs[logs:] if "Error. Id:" in line]
            self.assertEqual(len(errors), 1, errors)
            self.assertIn("Code: 505", errors[0])


def log_texts(path):
    """The messages of the log file's lines, without their time stamps."""
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        return [line.split("] ", 1)[1] for line in f.read().split("\r\n") if "] " in line]


class Exits(unittest.TestCase):
    """A parent that no longer reads stdout cannot hold an ending process up."""

    def start_unread(self):
        """ostrel connected to a simulator, with a stdout pipe that is full and never read."""
        sim = ScriptedPeer(startup=True, accounts=ACCOUNT)
        sim.start()
        self.addCleanup(sim.stop)
        d = tempfile.mkdtemp(prefix="ostrel-exit-")
        self.addCleanup(shutil.rmtree, d, True)
        r, w = os.pipe()
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", OSTREL_TWS_PORTS=str(sim.port))
        proc = _spawn([ostrel_binary()], cwd=d, env=env, stdin=subprocess.PIPE, stdout=w,
                      stderr=subprocess.DEVNULL)
        self.addCleanup(_kill, proc)
        self.addCleanup(proc.stdin.close)
        out = os.fdopen(r, "rb")
        self.addCleanup(out.close)
        self.addCleanup(os.close, w)
        proc.stdin.write(b"\n")
        proc.stdin.flush()
        while b'"msgType":"accounts"' not in out.readline():
            pass
        # The test fills the pipe through a description of its own (O_NONBLOCK on the shared one
        # would make ostrel's writes fail instead of block): from now on every write of ostrel
        # to stdout finds it full.
        filler = os.open("/proc/self/fd/%d" % w, os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(filler, b"." * 4096)
        except BlockingIOError:
            pass
        finally:
            os.close(filler)
        return proc, os.path.join(d, "ostrel.log")

    def wait_for_log(self, path, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in log_texts(path):
                return
            time.sleep(0.05)
        self.fail("no log line %r" % text)

    def test_ending_paths_with_a_full_stdout(self):
        rows = (("SIGTERM", signal.SIGTERM, 0, ["Signal caught: Terminated", "Exiting ostrel"]),
                ("SIGINT", signal.SIGINT, 0, ["Signal caught: Interrupt", "Exiting ostrel"]),
                ("SIGPIPE", signal.SIGPIPE, 0, ["Signal caught: Broken pipe", "Exiting ostrel"]),
                ("SIGSEGV", signal.SIGSEGV, 246, ["Signal caught: Segmentation fault"]),
                ("quit", None, 0, ["quit received, quitting (how unexpected...)"]),
                ("quit behind a blocked write", None, 0,
                 ["quit received, quitting (how unexpected...)"]))
        for name, sig, status, closing in rows:
            # Under ThreadSanitizer a crash signal's handler can deadlock inside TSan's runtime.
            if sig == signal.SIGSEGV and os.environ.get("OSTREL_UNDER_TSAN"):
                continue
            with self.subTest(name):
                proc, log = self.start_unread()
                if sig is None:
                    if name != "quit":
                        # the quit comes while the main thread waits in write() with a command's
                        # answer, so it cannot be the one to run it
                        proc.stdin.write(b"showVersion;\n")
                        proc.stdin.flush()
                        self.wait_for_log(log, "Processing command: showVersion;")
                    proc.stdin.write(b"quit\n")
                    proc.stdin.flush()
                    started = time.monotonic()
                else:
                    # the main thread is now stuck writing this command's lines to stdout
                    proc.stdin.write(b"showVersion;\n")
                    proc.stdin.flush()
                    self.wait_for_log(log, "Processing command: showVersion;")
                    started = time.monotonic()
                    proc.send_signal(sig)
                # A blocked exit never comes; the bound leaves room for a loaded sanitizer build.
                try:
                    got = proc.wait(10.0)
                except subprocess.TimeoutExpired:
                    self.fail("%s: still running %.1f s later" % (name, time.monotonic() - started))
                self.assertEqual(got, status)
                texts = log_texts(log)
                if sig == signal.SIGSEGV:
                    at = texts.index(closing[0])
                    frames = int(re.fullmatch(r"Obtained (\d+) stack frames\.", texts[at + 1])
                                 .group(1))
                    self.assertEqual(len(texts), at + 2 + frames, texts[at:])
                elif sig is None:
                    # the reader thread's own closing line may come last
                    self.assertIn(closing[0], texts[-2:])
                    if name != "quit":
                        self.assertIn("quit: standard output has taken no line for 500 ms; the "
                                      "commands queued before the quit are not run", texts)
                else:
                    self.assertEqual(texts[-len(closing):], closing)


class RateSetting(unittest.TestCase):
    def test_only_off_or_one_to_a_thousand_is_accepted(self):
        for rate, accepted in (("1e-300", False), ("0.5", False), ("1001", False),
                               ("-1", False), ("fast", False), ("nan", False), ("inf", False),
                               ("0", True), ("1", True), ("1000", True), ("12.5", True)):
            with self.subTest(rate=rate):
                d = tempfile.mkdtemp(prefix="ostrel-rate-")
                env = dict(os.environ, OSTREL_TWS_MAX_MSG_RATE=rate,
                           ASAN_OPTIONS="detect_leaks=0",
                           OSTREL_TWS_PORTS=",".join(str(p) for p in free_ports(4)))
                proc = _spawn([ostrel_binary()], cwd=d, env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                try:
                    if accepted:
                        self.assertIn(b"Press ENTER", proc.stdout.readline())
                    else:
                        out, _ = proc.communicate(b"\n", timeout=10)
                        self.assertEqual(proc.returncode, 255)
                        lines = out.decode().splitlines()
                        self.assertEqual(len(lines), 1, lines)
                        self.assertTrue(lines[0].startswith("OSTREL_TWS_MAX_MSG_RATE: "), lines)
                        self.assertFalse(os.path.exists(os.path.join(d, "ostrel.log")))
                finally:
                    _kill(proc)
                    for f in (proc.stdin, proc.stdout):
                        try:
                            f.close()
                        except OSError:
                            pass
                    shutil.rmtree(d, True)


if __name__ == "__main__":
    unittest.main()

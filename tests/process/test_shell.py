"""The process shell as the parent sees it: refusals, start-up, the connection rotation, signals,
the command queue."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from harness import OstrelProcess, _kill, _spawn, ostrel_binary, validate_message
from sim.peer import ScriptedPeer

# The elapsed field of a log line: hours (two digits at least), minutes, seconds, milliseconds.
ELAPSED = re.compile(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d   (\d{2,}):(\d\d):(\d\d):(\d{3})\] (.*)\Z",
                     re.DOTALL)


def free_ports(count):
    """Local ports that nothing listens on (bound once to get them, then released)."""
    socks = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def log_messages(path):
    """The messages of the log file, without time stamps; every line must end with CR LF and
    hold no other line break."""
    with open(path, "rb") as f:
        data = f.read().decode("utf-8", "replace")
    assert data.endswith("\r\n") or data == "", repr(data[-80:])
    out = []
    for line in data.split("\r\n")[:-1]:
        # A log line holds no line break of its own, whatever text it carries.
        assert "\n" not in line and "\r" not in line, "line break inside a log line: %r" % line
        m = ELAPSED.match(line)
        assert m, "not a log line: %r" % line
        out.append(m.group(5))
    return out


def elapsed_seconds(line):
    m = ELAPSED.match(line)
    h, mi, s, ms = (int(g) for g in m.groups()[:4])
    return h * 3600 + mi * 60 + s + ms / 1000.0


class ShellTest(unittest.TestCase):
    def start(self, startup_line="", ports=None, env=None):
        p = OstrelProcess(ports or free_ports(4), startup_line, env=env)
        self.addCleanup(p.cleanup)
        self.addCleanup(p.stop)
        return p

    def raw(self, args=(), env=None, cwd=None):
        """ostrel with plain pipes, for tests that need its stdin or stdout to themselves."""
        cwd = cwd or self.tempdir()
        e = dict(os.environ)
        e.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        e.setdefault("OSTREL_TWS_PORTS", ",".join(str(p) for p in free_ports(4)))
        e.update(env or {})
        proc = _spawn([ostrel_binary()] + list(args), cwd=cwd, env=e, stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(self._close_raw, proc)
        return proc

    @staticmethod
    def _close_raw(proc):
        _kill(proc)
        for f in (proc.stdin, proc.stdout):
            try:
                if f:
                    f.close()
            except OSError:
                pass

    def tempdir(self):
        d = tempfile.mkdtemp(prefix="ostrel-shell-")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def wait_exit(self, proc, timeout=10.0):
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("ostrel did not exit within %.0f s" % timeout)


class Refusals(ShellTest):
    def test_argument_refused_and_log_untouched(self):
        d = self.tempdir()
        log = os.path.join(d, "ostrel.log")
        with open(log, "w") as f:
            f.write("earlier run\n")
        proc = self.raw(["x"], cwd=d)
        out, _ = proc.communicate(b"\n", timeout=10)
        self.assertEqual(proc.returncode, 255)
        self.assertEqual(out, b"Wrong number of arguments!\n")
        with open(log) as f:
            self.assertEqual(f.read(), "earlier run\n")

    def test_help_and_version(self):
        d = self.tempdir()
        log = os.path.join(d, "ostrel.log")
        with open(log, "w") as f:
            f.write("earlier run\n")
        for arg, check in (("--version", lambda out: self.assertEqual(out, b"ostrel 3.2\n")),
                           ("--help", self.check_usage)):
            with self.subTest(arg=arg):
                proc = self.raw([arg], cwd=d)
                out, _ = proc.communicate(b"", timeout=10)
                self.assertEqual(proc.returncode, 0)
                check(out)
        # Anything else is refused as before, short forms and extra words included.
        for args in (["-h"], ["-V"], ["--help", "x"], ["--version", "--help"], ["--Help"],
                     ["help"], [""]):
            with self.subTest(args=args):
                proc = self.raw(args, cwd=d)
                out, _ = proc.communicate(b"\n", timeout=10)
                self.assertEqual((proc.returncode, out), (255, b"Wrong number of arguments!\n"))
        with open(log) as f:
            self.assertEqual(f.read(), "earlier run\n")
        self.assertFalse(os.path.exists(log + ".1"))

    def check_usage(self, out):
        text = out.decode()
        self.assertTrue(text.startswith("Usage: ostrel"), text)
        for word in ("--version", "sellAll", "openOrder;", "OSTREL_TWS_PORTS", "OSTREL_LOG_FILE",
                     "ostrel(1)"):
            self.assertIn(word, text)
        self.assertFalse([l for l in text.splitlines() if l.startswith(("{", "["))])

    def test_malformed_port_setting_refused(self):
        for setting, mentions in (("7496,,4001", "empty item"), ("74x6", "74x6"),
                                  ("70000", "70000"), ("0", "0 is outside")):
            with self.subTest(setting=setting):
                d = self.tempdir()
                proc = self.raw(env={"OSTREL_TWS_PORTS": setting}, cwd=d)
                out, _ = proc.communicate(b"\n", timeout=10)
                self.assertEqual(proc.returncode, 255)
                lines = out.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("OSTREL_TWS_PORTS"), lines[0])
                self.assertIn(mentions, lines[0])
                self.assertFalse(os.path.exists(os.path.join(d, "ostrel.log")))


class StartupLines(ShellTest):
    def test_refused_lines(self):
        cases = [
            ("sellAll abc", "Account name too short!"),
            ("sellAll DU1234", "Account name too short!"),
            ("sellAll DU1234567890", "Account name too long!"),
            ("sellAll " + "D" * 20, "Account name too long!"),
            ("sellAll" + " " * 10, "Getting the account failed!"),
        ]
        for line, error in cases:
            with self.subTest(line=line):
                p = self.start(line)
                self.assertEqual(p.wait_exit(10), 255)
                p.reader.join(5)
                msgs = log_messages(p.log_path)
                self.assertEqual(msgs, ["Press ENTER to continue (or command+ENTER):", error])
                self.assertEqual(p.messages, [], "no version message after a refusal")

    def test_accepted_lines(self):
        cases = [
            ("sellAll", True),
            ("sellAll  ", True),
            ("sellAll DU123456", False),
            ("sellAlX DU123456", False),
            ("", False),
        ]
        for line, every_account in cases:
            with self.subTest(line=line):
                p = self.start(line)
                p.wait_message("version", major=3, minor=2)
                p.wait_log("Connection attempt 1: ")
                msgs = log_messages(p.log_path)
                self.assertEqual(msgs[0], "Press ENTER to continue (or command+ENTER):")
                self.assertEqual("No sellAll account" in msgs, every_account, msgs)
                self.assertIn("ostrel version 3.2", msgs)
                self.assertIn("sizeof(long): 8, sizeof(long long): 8, "
                              "sizeof(unsigned long long): 8.", msgs)


def connect_failures(messages):
    """The ports of the 502 errors: one per failed connection attempt."""
    out = []
    for m in messages:
        if m.get("msgType") == "error" and m.get("errCode") == 502:
            out.append(int(re.search(r"at 127\.0\.0\.1:(\d+) ", m["msg"]).group(1)))
    return out


class Rotation(ShellTest):
    def test_idle_rotation_then_sigterm(self):
        d = self.tempdir()
        ports = free_ports(4)
        proc = self.raw(cwd=d, env={"OSTREL_TWS_PORTS": ",".join(map(str, ports))})
        # Nothing for the parent before the start-up line.
        first = proc.stdout.readline().decode()
        self.assertIn("] Press ENTER to continue (or command+ENTER):\r\n", first)
        proc.stdin.write(b"\n")
        proc.stdin.flush()
        started = time.monotonic()

        # Each failed attempt writes a 502 error naming its port; the time it was read tells
        # where the pauses are.
        lines = []
        failures = []
        deadline = time.monotonic() + 15
        while len(failures) < 9 and time.monotonic() < deadline:
            line = proc.stdout.readline().decode()
            if not line:
                break
            lines.append(line)
            if line.startswith("{") and '"errCode":502' in line:
                failures.append(time.monotonic())
        self.assertGreaterEqual(len(failures), 9, "".join(lines[-10:]))

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(proc), 0)
        lines += [l.decode() for l in proc.stdout.readlines()]

        messages = [json.loads(l) for l in lines if l.startswith("{")]
        for m in messages:
            validate_message(m)
        self.assertEqual(messages[0], {"msgType": "version", "major": 3, "minor": 2})
        self.assertEqual([m for m in messages if m["msgType"] == "connection"],
                         [{"msgType": "connection", "status": 1}])
        self.assertEqual(connect_failures(messages)[:9], [ports[i % 4] for i in range(9)])
        # The loop rests one second after every fourth attempt.
        self.assertGreaterEqual(failures[8] - started, 1.98)
        for after in (3, 7):
            self.assertGreaterEqual(failures[after + 1] - failures[after], 0.5, failures)

        msgs = log_messages(os.path.join(d, "ostrel.log"))
        self.assertEqual(msgs[0], "Press ENTER to continue (or command+ENTER):")
        # The outage's first attempt is logged, the others within the minute are not.
        self.assertEqual([m for m in msgs if m.startswith("Connection attempt")],
                         ["Connection attempt 1: port %d" % ports[0]])
        self.assertEqual(msgs[-2:], ["Signal caught: Terminated", "Exiting ostrel"])

    def test_an_outage_logs_few_attempt_lines(self):
        # TWS down for 30 s: about four attempts a second, one log line for them all.
        ports = free_ports(4)
        p = self.start(ports=ports)
        p.wait_message("connection", status=1)
        time.sleep(30)
        self.assertGreater(len(connect_failures(p.messages)), 20)
        attempts = [l.split("] ", 1)[1] for l in p.logs if "] Connection attempt " in l]
        self.assertEqual(attempts, ["Connection attempt 1: port %d" % ports[0]])
        self.assertNotIn("", p.lines)

    def test_a_new_outage_logs_its_first_attempt(self):
        peer = ScriptedPeer(startup=True).start()
        self.addCleanup(peer.stop)
        p = self.start(ports=[peer.port])
        p.wait_message("accounts")
        mark = p.mark()
        peer.refuse_connections()
        p.wait_message("connection", status=1, since=mark)
        wait_until(lambda: len(connect_failures(p.messages[mark:])) >= 6,
                   "six failed attempts")
        peer.accept_connections()
        p.wait_message("connection", status=3, since=mark)
        mark = p.mark()
        peer.refuse_connections()
        p.wait_message("connection", status=1, since=mark)
        wait_until(lambda: len(connect_failures(p.messages[mark:])) >= 2, "two failed attempts")
        attempts = [l.split("] ", 1)[1] for l in p.logs if "] Connection attempt " in l]
        # The run's first attempt and the first of each outage; the attempt that ended the
        # first outage connected without a line of its own ("Connected to" says so).
        self.assertEqual(len(attempts), 3, attempts)
        self.assertEqual(attempts[:2], ["Connection attempt 1: port %d" % peer.port,
                                        "Connection attempt 2: port %d" % peer.port])
        self.assertRegex(attempts[2], r"^Connection attempt \d+: port %d$" % peer.port)


def wait_until(condition, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class LogFile(ShellTest):
    def run_until_version(self, cwd, env=None):
        """One run of ostrel in `cwd` that ends through SIGTERM once it has started."""
        p = OstrelProcess(free_ports(4), "", env=env, cwd=cwd)
        self.addCleanup(p.stop)
        p.wait_message("version")
        p.wait_log("Connection attempt 1: ")
        p.proc.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait_exit(10), 0)
        p.reader.join(5)
        return p

    def test_previous_log_is_kept_as_dot_1(self):
        d = self.tempdir()
        log = os.path.join(d, "ostrel.log")
        with open(log + ".1", "w") as f:
            f.write("two runs ago\n")
        with open(log, "w") as f:
            f.write("the run that crashed\n")
        self.run_until_version(d)
        with open(log + ".1") as f:
            self.assertEqual(f.read(), "the run that crashed\n")
        msgs = log_messages(log)
        self.assertEqual(msgs[0], "Press ENTER to continue (or command+ENTER):")
        self.assertEqual(msgs[-1], "Exiting ostrel")

        # One generation: the next start keeps this run's log and drops the older one.
        self.run_until_version(d)
        self.assertEqual(log_messages(log + ".1"), msgs)
        self.assertEqual(log_messages(log)[0], "Press ENTER to continue (or command+ENTER):")
        self.assertEqual(sorted(os.listdir(d)), ["ostrel.log", "ostrel.log.1", "stderr.txt"])

    def test_a_previous_log_that_cannot_be_moved_is_not_emptied(self):
        # What stays under the log's name is the only copy of the crash's lines: a log whose
        # ".1" name a directory holds, or the file a link points to.
        def dot_1_is_a_directory(d, log):
            os.makedirs(os.path.join(log + ".1", "inside"))
            return log
        def log_is_a_link(d, log):
            target = os.path.join(d, "elsewhere.log")
            os.symlink(target, log)
            return target
        cases = ((dot_1_is_a_directory, ["Keeping the previous log as ostrel.log.1 failed: "
                                         "Is a directory; this run's log follows it"]),
                 (log_is_a_link, []))
        for setup, first_lines in cases:
            with self.subTest(setup.__name__):
                d = self.tempdir()
                written = setup(d, os.path.join(d, "ostrel.log"))
                with open(written, "w") as f:
                    f.write("the run that crashed\r\n")
                self.run_until_version(d)
                with open(written, "rb") as f:
                    earlier, this_run = f.read().decode().split("\r\n", 1)
                self.assertEqual(earlier, "the run that crashed")
                with open(os.path.join(d, "this-run"), "w") as f:
                    f.write(this_run)
                msgs = log_messages(os.path.join(d, "this-run"))
                self.assertEqual(msgs[:1 + len(first_lines)],
                                 ["Press ENTER to continue (or command+ENTER):"] + first_lines)
                self.assertEqual(msgs[-1], "Exiting ostrel")

    def test_log_file_setting(self):
        d = self.tempdir()
        logs = os.path.join(self.tempdir(), "logs")
        os.mkdir(logs)
        named = os.path.join(logs, "helper.log")
        with open(named, "w") as f:
            f.write("earlier run\n")
        self.run_until_version(d, env={"OSTREL_LOG_FILE": named})
        self.assertEqual(log_messages(named)[-1], "Exiting ostrel")
        with open(named + ".1") as f:
            self.assertEqual(f.read(), "earlier run\n")
        self.assertFalse(os.path.exists(os.path.join(d, "ostrel.log")))

        # An empty setting is the default; a file that cannot be created leaves the log on
        # standard output alone.
        self.run_until_version(d, env={"OSTREL_LOG_FILE": ""})
        self.assertTrue(os.path.exists(os.path.join(d, "ostrel.log")))
        p = self.run_until_version(d, env={"OSTREL_LOG_FILE": os.path.join(logs, "no", "x.log")})
        self.assertTrue(p.logs[-1].endswith("] Exiting ostrel"))
        self.assertEqual(sorted(os.listdir(logs)), ["helper.log", "helper.log.1"])


class Signals(ShellTest):
    def test_ending_signals(self):
        for sig, text in ((signal.SIGINT, "Interrupt"), (signal.SIGTERM, "Terminated"),
                          (signal.SIGPIPE, "Broken pipe")):
            with self.subTest(signal=text):
                p = self.start()
                p.wait_log("Connection attempt 1: ")
                p.proc.send_signal(sig)
                self.assertEqual(p.wait_exit(10), 0)
                self.assertEqual(log_messages(p.log_path)[-2:],
                                 ["Signal caught: " + text, "Exiting ostrel"])

    # ThreadSanitizer runs the handler of a crash signal at once, even inside its own runtime with
    # its locks held, and the handler's first atomic then waits on them for ever. The crash path
    # is single-threaded by then; the other builds cover it.
    @unittest.skipIf(os.environ.get("OSTREL_UNDER_TSAN"), "crash handler deadlocks inside TSan")
    def test_crash_signals(self):
        for sig in (signal.SIGABRT, signal.SIGSEGV, signal.SIGFPE):
            with self.subTest(signal=sig.name):
                p = self.start()
                p.wait_log("Connection attempt 1: ")
                p.proc.send_signal(sig)
                self.assertEqual(p.wait_exit(10), 246)
                msgs = log_messages(p.log_path)
                at = msgs.index("Signal caught: " + signal.strsignal(sig))
                m = re.fullmatch(r"Obtained (\d+) stack frames\.", msgs[at + 1])
                self.assertTrue(m, msgs[at + 1])
                frames = int(m.group(1))
                self.assertTrue(1 <= frames <= 20, frames)
                self.assertEqual(len(msgs), at + 2 + frames, msgs[at:])

    def test_parent_closing_stdout_ends_with_broken_pipe(self):
        d = self.tempdir()
        proc = self.raw(cwd=d)
        proc.stdin.write(b"\n")
        proc.stdin.flush()
        while b'"msgType":"version"' not in proc.stdout.readline():
            pass
        proc.stdout.close()
        # The next log line (the next connection attempt) finds the pipe closed.
        self.assertEqual(self.wait_exit(proc), 0)
        msgs = log_messages(os.path.join(d, "ostrel.log"))
        self.assertEqual(msgs[-2:], ["Signal caught: Broken pipe", "Exiting ostrel"])


class Reader(ShellTest):
    def test_end_of_input_stops_only_the_reader(self):
        p = self.start()
        p.wait_message("version")
        p.close_stdin()
        line = p.wait_log(r"\] stdinThread: exiting\.$")
        after = p.mark()
        p.wait_message("error", errCode=502, since=after)  # the loop goes on trying
        self.assertIsNone(p.proc.poll())
        self.assertEqual(sum(1 for l in p.logs if l.endswith("] stdinThread: exiting.")), 1,
                         line)

    def test_quit_is_answered_while_disconnected(self):
        peer = ScriptedPeer(startup=True).start()
        self.addCleanup(peer.stop)
        peer.refuse_connections()
        p = self.start(ports=[peer.port])
        p.wait_message("connection", status=1)
        p.send("quit")
        self.assertEqual(p.wait_exit(10), 0)
        p.reader.join(5)
        msgs = log_messages(p.log_path)
        self.assertEqual(msgs[-2:], ["Processing command: quit",
                                     "quit received, quitting (how unexpected...)"])


class Commands(ShellTest):
    def test_commands_wait_until_the_session_is_ready(self):
        # The peer completes the hand-shake but announces neither the next id nor the accounts.
        peer = ScriptedPeer(startup=False).start()
        self.addCleanup(peer.stop)
        p = self.start(ports=[peer.port])
        p.send('cancelOrder; {"orderId":7}')
        p.send("showVersion;")
        p.wait_message("connection", status=3)
        peer.wait_for("startApi")
        # showVersion; needs no session and is answered at once; the order command waits.
        p.wait_message("version", since=1)
        processed = [l.split("] ", 1)[1] for l in p.logs if "] Processing command: " in l]
        self.assertEqual(processed, ["Processing command: showVersion;"])
        self.assertFalse(peer.received("cancelOrder"))

        peer.send("nextValidId", orderId=1)
        peer.send("managedAccounts", accountsList="DU123456")
        peer.wait_for("cancelOrder", orderId=7)
        # The log line leaves before the request, but the peer may see the request before this
        # process has read the line.
        p.wait_log(r"Processing command: cancelOrder")
        processed = [l.split("] ", 1)[1] for l in p.logs if "] Processing command: " in l]
        self.assertEqual(processed, ["Processing command: showVersion;",
                                     'Processing command: cancelOrder; {"orderId":7}'])

    def test_no_stdout_line_is_empty(self):
        # The command lines and the server's time are logged without their own line ends.
        peer = ScriptedPeer(startup=True).start()
        self.addCleanup(peer.stop)
        p = self.start(ports=[peer.port])
        p.wait_message("accounts")
        p.wait_log(r"\] Server's current date/time is: \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$")
        for line in ("showVersion;", "checkAccounts;\r", "nonsense", ""):
            p.send(line)
        p.wait_log(r"\] ostrel: unknow command: $")
        self.assertEqual(p.stop(), 0)
        self.assertNotIn("", p.lines)
        processed = [l.split("] ", 1)[1] for l in p.logs if "] Processing command: " in l]
        self.assertEqual(processed, ["Processing command: showVersion;",
                                     "Processing command: checkAccounts;",
                                     "Processing command: nonsense",
                                     "Processing command: ",
                                     "Processing command: quit"])
        log_messages(p.log_path)

    def test_show_version_answered_on_an_idle_connection(self):
        peer = ScriptedPeer(startup=True).start()
        self.addCleanup(peer.stop)
        p = self.start(ports=[peer.port])
        p.wait_message("accounts")
        time.sleep(0.2)
        mark = p.mark()
        p.send("showVersion;")
        # Well within the 500 ms broker wait plus the minute until the next log line.
        p.wait_message("version", since=mark, timeout=1.0)


if __name__ == "__main__":
    unittest.main()

"""Runs the real ostrel binary against the simulator.

    from harness import Harness
    from sim.peer import ScriptedPeer

    with Harness(ScriptedPeer(startup=True)) as h:
        h.wait_message("connection", status=3)
        h.send('openOrder; {...}')
        req = h.sim.wait_for("placeOrder")
        ...

The simulator runs in this process (a ScriptedPeer or a PaperBroker, on a thread) or as a
subprocess (PaperProcess). ostrel runs in a temporary working directory (its ostrel.log is kept
there, `h.log_path`) with OSTREL_TWS_PORTS set to the simulator's port. Its stdout is split into
messages (lines beginning with "{", parsed as JSON: one that does not parse fails the test), log
lines (beginning with "["), debug echoes and plain lines. Processes are always cleaned up: on
leaving the with-block, at interpreter exit, and by kill when they do not stop in time.
"""

import atexit
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.environ.get("OSTREL_REPO") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
if REPO not in sys.path:
    sys.path.insert(0, REPO)

from sim.peer import ScriptedPeer  # noqa: E402

DEFAULT_TIMEOUT = 5.0

_live = set()
_live_lock = threading.Lock()


def _kill_all():
    with _live_lock:
        procs = list(_live)
    for p in procs:
        _kill(p)


def _kill(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            try:
                proc.kill()
            except OSError:
                pass
        try:
            proc.wait(2)
        except subprocess.TimeoutExpired:
            pass
    with _live_lock:
        _live.discard(proc)


atexit.register(_kill_all)


def _spawn(argv, **kw):
    proc = subprocess.Popen(argv, start_new_session=True, **kw)
    with _live_lock:
        _live.add(proc)
    return proc


def _schema_validator(name):
    # Debian's python3-jsonschema, installed by scripts/test; CTest runs these tests with the
    # system's python3, which has it.
    import jsonschema
    with open(os.path.join(REPO, "docs", "schema", name)) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


_validator = _schema_validator("messages.schema.json")
_command_validator = _schema_validator("commands.schema.json")


def validate_command(line):
    """Checks the JSON payload of an order command line against the published command schema,
    as a whole and against the command's own definition; raises to fail the test."""
    name, _, payload = line.partition("; ")
    doc = json.loads(payload)
    whole = _command_validator.schema
    own = type(_command_validator)({"$schema": whole["$schema"], "$defs": whole["$defs"],
                                    "$ref": "#/$defs/" + name})
    for validator in (_command_validator, own):
        errors = list(validator.iter_errors(doc))
        if errors:
            raise AssertionError("%s does not match docs/schema/commands.schema.json: %s"
                                 % (line, "; ".join(e.message for e in errors[:3])))


def validate_message(msg):
    """Checks one parsed stdout message against the published schema; raises to fail the test."""
    errors = sorted(_validator.iter_errors(msg), key=lambda e: list(e.absolute_path))
    if errors:
        raise AssertionError("message does not match docs/schema/messages.schema.json: %s"
                             % "; ".join(e.message for e in errors[:3]))


def ostrel_binary():
    path = os.environ.get("OSTREL_BIN") or os.path.join(REPO, "build", "normal", "ostrel")
    if not os.path.exists(path):
        raise RuntimeError("ostrel binary not found at %s (set OSTREL_BIN)" % path)
    return path


def _describe(what, fields):
    desc = what if isinstance(what, str) else getattr(what, "__name__", "predicate")
    if fields:
        desc += " " + json.dumps(fields)
    return desc


class OstrelProcess:
    """The ostrel binary with its stdin, and its stdout split into kinds."""

    def __init__(self, ports, startup_line="", env=None, binary=None, cwd=None):
        self.dir = cwd or tempfile.mkdtemp(prefix="ostrel-test-")
        self.own_dir = cwd is None
        self.log_path = os.path.join(self.dir, "ostrel.log")
        e = dict(os.environ)
        e["OSTREL_TWS_PORTS"] = ",".join(str(p) for p in ports)
        e.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        if env:
            e.update(env)
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = _spawn([binary or ostrel_binary()], cwd=self.dir, env=e,
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr)
        self.lines = []        # every stdout line, in order, without its line end
        self.messages = []     # parsed JSON messages
        self.logs = []         # log lines
        self.plain = []        # plain diagnostic lines and debug echoes
        self.bad_json = []     # lines beginning with "{" that did not parse or validate
        self.cond = threading.Condition()
        self.eof = False
        # Called on the reader thread with each line as it is read, before it is kept.
        self.line_hook = None
        self.reader = threading.Thread(target=self._read, name="ostrel-stdout", daemon=True)
        self.reader.start()
        self.send(startup_line)

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n").rstrip("\r")
            if self.line_hook:
                self.line_hook(line)
            with self.cond:
                self.lines.append(line)
                if line.startswith("{"):
                    try:
                        msg = json.loads(line)
                        validate_message(msg)
                        self.messages.append(msg)
                    except Exception as e:
                        self.bad_json.append("%s: %s" % (e, line))
                elif line.startswith("["):
                    self.logs.append(line)
                else:
                    self.plain.append(line)
                self.cond.notify_all()
        with self.cond:
            self.eof = True
            self.cond.notify_all()

    # ------------------------------------------------------------ input

    def send(self, line):
        if not line.endswith("\n"):
            line += "\n"
        try:
            self.proc.stdin.write(line.encode("utf-8"))
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError, ValueError):
            pass

    def close_stdin(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass

    # ------------------------------------------------------------ waiting

    def _check_json(self):
        if self.bad_json:
            raise AssertionError("ostrel wrote lines that are not valid messages:\n"
                                 + "\n".join(self.bad_json[:5]))

    def mark(self):
        """Index for wait_message(since=...): only messages written after this point."""
        with self.cond:
            return len(self.messages)

    def log_mark(self):
        with self.cond:
            return len(self.logs)

    @staticmethod
    def _matches(msg, what, fields):
        if isinstance(what, str):
            if msg.get("msgType") != what:
                return False
        elif what is not None and not what(msg):
            return False
        return all(k in msg and msg[k] == v for k, v in fields.items())

    def find_messages(self, what=None, since=0, **fields):
        with self.cond:
            self._check_json()
            return [m for m in self.messages[since:] if self._matches(m, what, fields)]

    def wait_message(self, what=None, timeout=DEFAULT_TIMEOUT, since=0, **fields):
        """The first message at index >= since with msgType `what` (or matching the predicate
        `what`) whose keys equal `fields`."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                self._check_json()
                for m in self.messages[since:]:
                    if self._matches(m, what, fields):
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    raise AssertionError(
                        "no message %s within %.1f s%s; last messages:\n%s\nlast log lines:\n%s"
                        % (_describe(what, fields), timeout, " (ostrel ended)" if self.eof else "",
                           "\n".join(json.dumps(m) for m in self.messages[-10:]),
                           "\n".join(self.logs[-10:])))
                self.cond.wait(min(left, 0.2))

    def wait_log(self, pattern, timeout=DEFAULT_TIMEOUT, since=0):
        """The first log line at index >= since that matches the regex (re.search)."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.logs[since:]:
                    if rx.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    raise AssertionError("no log line /%s/ within %.1f s; last log lines:\n%s"
                                         % (pattern, timeout, "\n".join(self.logs[-15:])))
                self.cond.wait(min(left, 0.2))

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("ostrel did not exit within %.1f s" % timeout)

    # ------------------------------------------------------------ ending

    def stop(self, timeout=3.0):
        """quit, then kill if it does not end in time. Returns the exit status."""
        if self.proc.poll() is None:
            self.send("quit")
            self.close_stdin()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                pass
        _kill(self.proc)
        self.reader.join(2)
        self.proc.stdout.close()
        self._stderr.close()
        return self.proc.returncode

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def cleanup(self):
        report = self.sanitizer_report()
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
        if report:
            raise AssertionError("ostrel's sanitizer reported:\n" + report)
        # Also what came after the last wait: every message of every test is checked.
        self._check_json()

    # What the sanitizer builds report on stderr. A ThreadSanitizer report does not end the
    # process, so without this check a race would pass unseen.
    SANITIZER_MARKS = ("WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:",
                       "ERROR: LeakSanitizer:", "runtime error:")

    def sanitizer_report(self):
        text = self.stderr_text()
        for mark in self.SANITIZER_MARKS:
            at = text.find(mark)
            if at >= 0:
                return text[max(0, at - 200):at + 4000]
        return ""


class PaperProcess:
    """The paper broker as a subprocess: python3 -m sim --port 0 --port-file F [--scenario S]."""

    def __init__(self, scenario=None, args=(), timeout=10.0):
        self.dir = tempfile.mkdtemp(prefix="ostrel-sim-")
        port_file = os.path.join(self.dir, "port")
        # bounded even if this process dies without stopping it
        argv = [sys.executable, "-m", "sim", "--port", "0", "--port-file", port_file,
                "--quit-on-eof", "--duration", "600"]
        if scenario:
            argv += ["--scenario", scenario]
        argv += list(args)
        self.stderr_path = os.path.join(self.dir, "sim-stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        env = dict(os.environ)
        env["PYTHONPATH"] = REPO + os.pathsep + env.get("PYTHONPATH", "")
        self.proc = _spawn(argv, cwd=REPO, env=env, stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, stderr=self._stderr)
        deadline = time.monotonic() + timeout
        self.port = None
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                with open(port_file) as f:
                    text = f.read().strip()
                if text:
                    self.port = int(text)
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.02)
        if self.port is None:
            self.stop()
            raise RuntimeError("the paper broker did not start:\n" + self.stderr_text())

    def command(self, line):
        """A control command on the broker's stdin (drop, lost, notice 2104, ...)."""
        try:
            self.proc.stdin.write((line.rstrip("\n") + "\n").encode())
            self.proc.stdin.flush()
        except OSError:
            pass

    def start(self):
        return self

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(2)
        except subprocess.TimeoutExpired:
            pass
        _kill(self.proc)
        self._stderr.close()

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


class Harness:
    """A simulator and an ostrel process wired together. `sim` is a Server (ScriptedPeer,
    PaperBroker: started here if not yet) or a PaperProcess; default: a ScriptedPeer that
    answers the start-up download."""

    def __init__(self, sim=None, startup_line="", env=None, binary=None, extra_ports=()):
        self.sim = sim if sim is not None else ScriptedPeer(startup=True)
        if getattr(self.sim, "port", None) is None:
            self.sim.start()
        try:
            self.ostrel = OstrelProcess([self.sim.port] + list(extra_ports), startup_line, env,
                                        binary)
        except Exception:
            self.sim.stop()
            raise
        self.closed = False

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        status = self.close()
        if exc_type is not None:
            err = self.ostrel.stderr_text()
            if err.strip():
                sys.stderr.write("--- ostrel stderr ---\n%s\n" % err[-4000:])
        return False

    # delegation, so a test reads h.send / h.wait_message
    def send(self, line):
        self.ostrel.send(line)

    def wait_message(self, what=None, timeout=DEFAULT_TIMEOUT, since=0, **fields):
        return self.ostrel.wait_message(what, timeout, since, **fields)

    def wait_log(self, pattern, timeout=DEFAULT_TIMEOUT, since=0):
        return self.ostrel.wait_log(pattern, timeout, since)

    def find_messages(self, what=None, since=0, **fields):
        return self.ostrel.find_messages(what, since, **fields)

    def mark(self):
        return self.ostrel.mark()

    def log_mark(self):
        return self.ostrel.log_mark()

    @property
    def messages(self):
        return self.ostrel.messages

    @property
    def logs(self):
        return self.ostrel.logs

    @property
    def log_path(self):
        return self.ostrel.log_path

    def close(self):
        """Stops ostrel and the simulator; returns ostrel's exit status."""
        if self.closed:
            return self.ostrel.proc.returncode
        self.closed = True
        try:
            status = self.ostrel.stop()
        finally:
            self.sim.stop()
            self.ostrel.cleanup()
        self.ostrel._check_json()
        return status

"""A short parent session against the paper broker, printed as the parent sees it.

Starts the paper broker (default scenario) on a free port, runs ostrel against it, checks the
accounts, follows two funds, buys 10 SPY at market, waits until the order is completed,
acknowledges it and quits. Exit status 0 when the order completed, 1 otherwise.

Each message is shown as one readable line; --raw shows instead every line ostrel writes on its
standard output exactly as written (messages and log lines), beside the parent's commands.
Everything is printed by the main thread, one whole line at a time.
"""

import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, REPO)

from sim import paper  # noqa: E402


def _money(v):
    return "unknown" if v is None else "%.2f" % v


def summarise(m):
    t = m.get("msgType")
    if t == "version":
        return "version %s.%s" % (m.get("major"), m.get("minor"))
    if t == "connection":
        return "connection status %s (%s)" % (m.get("status"), {
            1: "not connected", 2: "broker connectivity lost", 3: "connected"}.get(
            m.get("status"), "?"))
    if t == "accounts":
        parts = []
        for a in m.get("accounts", []):
            pos = ", ".join("%s %s" % (p.get("quantity"), p.get("ticker") or p.get("IB_Ticker"))
                            for p in a.get("positions", []))
            orders = ", ".join("#%s %s %s %s %s" % (o.get("orderId"), o.get("transactionType"),
                                                     o.get("quantity"), o.get("IB_Ticker"),
                                                     o.get("status"))
                               for o in a.get("orders", []))
            parts.append("%s [%s]%s" % (a.get("account") or a.get("name"), pos,
                                        (" orders: " + orders) if orders else ""))
        return "accounts: " + "; ".join(parts)
    if t == "priceUpdated":
        key = next((k for k in ("bid", "ask", "bidD", "askD") if k in m), "?")
        return "price %-4s %-4s %.2f" % (m.get("ticker"), key, m.get(key, 0))
    if t == "orderStatus":
        return ("order #%s %s %s %s %s: %s, filled %s/%s avg %.2f commission %s%s%s" % (
            m.get("orderId"), m.get("transactionType"), m.get("quantity"), m.get("IB_Ticker"),
            m.get("orderType"), m.get("status"), m.get("filled"), m.get("quantity"),
            m.get("avgFilledPrice") or 0, _money(m.get("commission")),
            " COMPLETED" if m.get("completed") else "",
            (" warning %s %s" % (m.get("warningCode"), m.get("warning")))
            if m.get("warning") else ""))
    if t in ("addTransaction", "updateTransaction"):
        return "%s %s #%s: %s %s %s at %.2f, commission %s%s" % (
            "fill" if t == "addTransaction" else "fill update", m.get("account"),
            m.get("orderId"), m.get("transactionType"), m.get("quantity"), m.get("IB_Ticker"),
            m.get("price") or 0, _money(m.get("commission")),
            (" (%s)" % m["zobraId"]) if "zobraId" in m else "")
    if t == "position":
        return "position %s %s %s @ %.2f" % (m.get("account"), m.get("quantity"),
                                             m.get("ticker"), m.get("avgCost") or 0)
    if t == "accountValue":
        k = next((k for k in m if k not in ("msgType", "account")), "?")
        return "account value %s %s = %s" % (m.get("account"), k, m.get(k))
    if t in ("warning", "error"):
        return "%s %s: %s" % (t, m.get("errCode", ""), m.get("msg"))
    return json.dumps(m)


class Demo:
    def __init__(self, binary, scenario, timeout, show_logs, show_all_prices, raw=False):
        self.timeout = timeout
        self.show_logs = show_logs
        self.show_all_prices = show_all_prices
        self.raw = raw
        self.dir = tempfile.mkdtemp(prefix="ostrel-demo-")
        self.start = time.monotonic()
        # Every stdout line of ostrel as (time read, text without its line end); None at its end.
        # Only the main thread prints, so lines never interleave.
        self.lines = queue.Queue()
        self.ended = False
        self.prices_shown = {}
        self.bad = []
        self.broker = None
        self.ostrel = None
        self.binary = binary
        self.scenario = scenario

    def say(self, text, at=None):
        print("%6.2fs  %s" % ((at or time.monotonic()) - self.start, text), flush=True)

    def run(self):
        port_file = os.path.join(self.dir, "port")
        self.broker_log = open(os.path.join(self.dir, "broker.log"), "wb")
        self.broker = subprocess.Popen(
            [sys.executable, "-m", "sim", "--port", "0", "--port-file", port_file,
             "--scenario", self.scenario, "--quit-on-eof", "--duration", str(self.timeout + 15)],
            cwd=REPO, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.broker_log)
        port = self._wait_port(port_file)
        sc = paper.load_scenario(self.scenario)
        account = (sc.get("accounts") or [sc.get("advisor")])[0]
        self.say("paper broker on 127.0.0.1:%d (scenario %s, account %s)"
                 % (port, os.path.basename(self.scenario), account))
        env = dict(os.environ, OSTREL_TWS_PORTS=str(port))
        self.ostrel = subprocess.Popen([self.binary], cwd=self.dir, env=env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()
        deadline = time.monotonic() + self.timeout

        self.send("")   # start-up line: normal mode
        self.expect(lambda m: m.get("msgType") == "connection" and m.get("status") == 3,
                    deadline, "the connection")
        self.expect(lambda m: m.get("msgType") == "accounts", deadline, "the accounts report")
        self.send("checkAccounts;")
        self.expect(lambda m: m.get("msgType") == "accounts", deadline, "checkAccounts' answer")
        self.send("monitorETFs; SPY/ARCA,QQQ/NASDAQ")
        seen = set()
        self.expect(lambda m: m.get("msgType") == "priceUpdated" and (
            seen.add(m.get("ticker")) or seen >= {"SPY", "QQQ"}), deadline, "prices of both funds")
        self.send('openOrder; {"transactionType":"BUY","orderType":"MKT","IB_Ticker":"SPY",'
                  '"IB_PrimaryExchange":"ARCA","quantity":10,"account":"%s"}' % account)
        status = self.expect(
            lambda m: m.get("msgType") == "orderStatus" and m.get("IB_Ticker") == "SPY"
            and m.get("transactionType") == "BUY" and m.get("completed") is True,
            deadline, "the order's completion")
        if status is None:
            return 1
        if status.get("status") != "Filled":
            self.say("FAILED: the order ended as %s without being filled (%s %s)"
                     % (status.get("status"), status.get("warningCode"), status.get("warning")))
            self.send("quit")
            return 1
        self.send('acknowledgeOrder; {"orderId":%d}' % status["orderId"])
        self.drain(seconds=0.5)
        self.send("quit")
        try:
            rc = self.ostrel.wait(5)
        except subprocess.TimeoutExpired:
            rc = None
        self.drain(until_end=True)
        if self.bad:
            self.say("FAILED: ostrel wrote %d lines that are not valid JSON, first: %s"
                     % (len(self.bad), self.bad[0]))
            return 1
        self.say("order #%s completed and acknowledged; ostrel exited with status %s"
                 % (status["orderId"], rc))
        return 0

    def _wait_port(self, port_file):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                with open(port_file) as f:
                    return int(f.read())
            except (OSError, ValueError):
                time.sleep(0.02)
        raise RuntimeError("the paper broker did not start")

    def _read(self):
        for raw in self.ostrel.stdout:
            self.lines.put((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\r\n")))
        self.lines.put(None)

    def _take(self, line):
        """Prints one stdout line of ostrel as asked; returns its message, if it is one."""
        at, text = line
        if self.raw:
            self.say("ostrel    " + text, at)
        msg = None
        if text.startswith("{"):
            try:
                msg = json.loads(text)
            except ValueError:
                self.bad.append(text)
            if msg is not None and not self.raw:
                self.show(msg, at)
        elif self.show_logs and text and not self.raw:
            self.say("   log: " + text, at)
        return msg

    def send(self, line):
        self.drain()  # what ostrel wrote before this command is printed before it
        self.say("parent -> %s" % (line if line else "(empty line)"))
        try:
            self.ostrel.stdin.write((line + "\n").encode())
            self.ostrel.stdin.flush()
        except OSError:
            pass

    def show(self, m, at=None):
        if m.get("msgType") == "priceUpdated" and not self.show_all_prices:
            # one line per fund and side is enough to see prices move
            key = (m.get("ticker"), next((k for k in m if k in ("bid", "ask", "bidD", "askD")),
                                         ""))
            n = self.prices_shown.get(key, 0)
            self.prices_shown[key] = n + 1
            if n >= 2:
                return
        self.say("   %s" % summarise(m), at)

    def expect(self, pred, deadline, what):
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.say("FAILED: timed out after %.0f s waiting for %s" % (self.timeout, what))
                return None
            line = None
            if not self.ended:
                try:
                    line = self.lines.get(timeout=left)
                except queue.Empty:
                    continue
            if line is None:
                self.ended = True
                self.say("FAILED: ostrel ended before %s" % what)
                return None
            m = self._take(line)
            if m is not None and pred(m):
                return m

    def drain(self, seconds=0.0, until_end=False):
        """Prints what ostrel writes for `seconds`, or with until_end up to its end (at most a
        few seconds)."""
        deadline = time.monotonic() + (3.0 if until_end else seconds)
        while not self.ended:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return
            if line is None:
                self.ended = True
                return
            self._take(line)

    def cleanup(self):
        for p in (self.ostrel, self.broker):
            if p is None:
                continue
            try:
                p.stdin.close()
            except OSError:
                pass
            try:
                p.wait(3)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(2)
        if getattr(self, "broker_log", None):
            self.broker_log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def default_binary():
    built = os.path.join(REPO, "build", "normal", "ostrel")
    return os.environ.get("OSTREL_BIN") or (built if os.path.exists(built) else None) or \
        shutil.which("ostrel")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--binary", default=default_binary(),
                    help="the ostrel to run (default: $OSTREL_BIN, the clone's build/normal/ostrel,"
                    " else ostrel on the PATH)")
    ap.add_argument("--scenario", default=paper.DEFAULT_SCENARIO)
    ap.add_argument("--timeout", type=float, default=15.0)
    ap.add_argument("--logs", action="store_true", help="show ostrel's log lines too")
    ap.add_argument("--all-prices", action="store_true", help="show every price update")
    ap.add_argument("--raw", action="store_true",
                    help="show every stdout line of ostrel exactly as written, beside the"
                    " parent's commands")
    args = ap.parse_args(argv)
    if not args.binary or not os.path.exists(args.binary):
        print("FAILED: no ostrel binary at %s (build it, or give --binary PATH)"
              % (args.binary or "build/normal/ostrel, nor on the PATH"))
        return 1
    demo = Demo(os.path.abspath(args.binary), args.scenario, args.timeout, args.logs,
                args.all_prices, args.raw)
    try:
        rc = demo.run()
    except BrokenPipeError:
        # Whoever reads our output (| head) has seen enough.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        rc = 1
    except Exception as e:
        print("FAILED: %s" % e)
        rc = 1
    finally:
        demo.cleanup()
    return rc


if __name__ == "__main__":
    sys.exit(main())

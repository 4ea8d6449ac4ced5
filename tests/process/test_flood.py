"""A burst of price ticks from the broker: delivered whole and in order, in flat memory, and a
command written during the burst is answered before the burst is over.

stdout is read raw here (a million lines are too many to parse and validate one by one); the
bytes of the burst are checked against what "%f" writes, and the other messages are validated.
"""

import hashlib
import json
import os
import select
import subprocess
import tempfile
import time
import unittest

from harness import PaperProcess, _kill, _spawn, ostrel_binary, validate_message
from sim.paper import PaperBroker

TICKS = 1000000
PRICE = b'"priceUpdated"'
VERSION = b'{"msgType":"version","major":3,"minor":2}\n'
# What the old reader held for a burst of a million ticks was about 100 MB.
RSS_LIMIT_MB = 48


def burst_lines(first, count):
    return b"".join(b'{"msgType":"priceUpdated","ticker":"SPY","bid":%f}\n'
                    % PaperBroker.flood_price(i) for i in range(first, first + count))


class Ostrel:
    def __init__(self, test, port):
        self.dir = test.tmp
        env = dict(os.environ, OSTREL_TWS_PORTS=str(port), ASAN_OPTIONS="detect_leaks=0")
        self.proc = _spawn([ostrel_binary()], cwd=self.dir, env=env, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        test.addCleanup(self.proc.stdout.close)
        test.addCleanup(self.proc.stdin.close)
        test.addCleanup(_kill, self.proc)
        self.out = bytearray()
        self.prices = 0
        self.send("")

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def read_until(self, done, timeout=120):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out; output ends with %r" % bytes(self.out[-300:]))
            if not select.select([fd], [], [], min(left, 1.0))[0]:
                continue
            data = os.read(fd, 1 << 20)
            if not data:
                raise AssertionError("ostrel ended; output ends with %r" % bytes(self.out[-300:]))
            tail = bytes(self.out[-16:])
            self.out += data
            self.prices += (tail + data).count(PRICE) - tail.count(PRICE)

    def peak_rss_mb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        raise AssertionError("no VmHWM")

    def messages_other_than_prices(self):
        lines = bytes(self.out).split(b"\n")
        return [json.loads(line) for line in lines
                if line.startswith(b"{") and not line.startswith(b'{"msgType":"priceUpdated"')]


class Burst(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ostrel-flood-")
        self.sim = PaperProcess("flood")
        self.addCleanup(self.sim.stop)
        self.ostrel = Ostrel(self, self.sim.port)
        o = self.ostrel
        o.read_until(lambda: b'"msgType":"accounts"' in o.out, timeout=30)
        o.send("monitorETFs; SPY/ARCA")
        # The subscription's first bid and ask, then the burst.
        o.read_until(lambda: o.prices >= 2, timeout=30)
        self.before = o.prices

    def tearDown(self):
        o = self.ostrel
        if o.proc.poll() is None:
            o.send("quit")
            o.read_until(lambda: b"quit received" in o.out, timeout=30)
            self.assertEqual(o.proc.wait(30), 0)
        for msg in o.messages_other_than_prices():
            validate_message(msg)

    def test_burst_is_delivered_whole_in_flat_memory(self):
        o = self.ostrel
        mark = len(o.out)
        self.sim.command("flood %d" % TICKS)
        o.read_until(lambda: o.prices >= self.before + TICKS)
        self.assertLess(o.peak_rss_mb(), RSS_LIMIT_MB)
        # Every tick of the burst, in order, each as "%f" writes it.
        lines = [line + b"\n" for line in bytes(o.out[mark:]).split(b"\n")
                 if line.startswith(b'{"msgType":"priceUpdated"')]
        self.assertEqual(len(lines), TICKS)
        self.assertEqual(hashlib.sha256(b"".join(lines)).hexdigest(),
                         hashlib.sha256(burst_lines(0, TICKS)).hexdigest())

    def test_command_is_answered_while_the_burst_is_delivered(self):
        o = self.ostrel
        self.sim.command("flood %d" % TICKS)
        o.read_until(lambda: o.prices >= self.before + 20000)
        mark = len(o.out)
        o.send("showVersion;")
        o.read_until(lambda: o.prices >= self.before + TICKS and VERSION in o.out[mark:])
        # Answered between two ticks of the burst, long before its end.
        at = o.out.index(VERSION, mark)
        self.assertEqual(o.out[at - 1:at], b"\n")
        self.assertGreater(o.out[at:].count(PRICE), TICKS // 2)


if __name__ == "__main__":
    unittest.main()

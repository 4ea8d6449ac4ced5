#!/usr/bin/env python3
"""Process benchmark: ostrel and the lean C client (bench/lean_client.c) against the same flood
of tickPrice frames from the simulator, side by side in one run, runs interleaved.

    python3 bench/flood_bench.py [--build build/normal] [--runs 5] [--ticks 1000000,5000000]

Each client subscribes to SPY and writes one priceUpdated line per tick to a pipe that this
script reads. Figures (medians over the runs):
- burst: the simulator sends N ticks at once; rate = N / (last line - flood command), CPU per tick
  = (user + system time of the client's whole life) / N, peak RSS of the client; every ostrel and
  lean run is checked to have written exactly the expected priceUpdated bytes;
- quiet latency: ticks at a steady low rate; per tick, the time from the simulator's send to the
  line arriving here (both CLOCK_MONOTONIC), p50 and p99;
- command round trip: `showVersion;` written to stdin until its version line is read, idle and
  while a burst is being delivered, timed by bench/command_trips.c (a parent in C that starts the
  client itself and reads its output in one pass). ostrel is set beside the lean client's command
  mode, which answers at once from one poll loop. Each is timed twice: by a parent that sleeps in
  poll() between its reads, as an event loop does, and by one that polls without sleeping, so
  that the second figure leaves out how long the machine takes to wake the parent up.
"""

import argparse
import hashlib
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, REPO)

from sim.paper import PaperBroker  # noqa: E402

PRICE_TOKEN = b'"priceUpdated"'
VERSION_TOKEN = b'"msgType":"version"'


def expected_digest(count):
    """sha256 of the priceUpdated lines of a flood of `count` ticks, as "%f" writes them."""
    lines = [b'{"msgType":"priceUpdated","ticker":"SPY","bid":%f}\n' % PaperBroker.flood_price(i)
             for i in range(PaperBroker.FLOOD_PRICES)]
    cycle = b"".join(lines)
    h = hashlib.sha256()
    whole, rest = divmod(count, len(lines))
    for _ in range(whole):
        h.update(cycle)
    h.update(b"".join(lines[:rest]))
    return h.hexdigest()


class Sim:
    def __init__(self, workdir):
        port_file = os.path.join(workdir, "port")
        self.stderr = open(os.path.join(workdir, "sim.log"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "sim", "--port", "0", "--port-file", port_file, "--scenario",
             "flood", "--quit-on-eof"], cwd=REPO, stdin=subprocess.PIPE, stderr=self.stderr)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if time.monotonic() > deadline:
                raise RuntimeError("the simulator did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def control(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.stderr.close()


class Client:
    """One client process whose stdout is read here in big chunks."""

    def __init__(self, kind, argv, workdir, port):
        self.kind = kind
        env = dict(os.environ, OSTREL_TWS_PORTS=str(port))
        self.proc = subprocess.Popen(argv, cwd=workdir, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.fd = self.proc.stdout.fileno()
        self.tail = b""
        self.prices = 0
        self.versions = 0
        self.record = None  # a file that keeps every byte read, when checking the bytes
        if kind == "ostrel":
            self.send("")  # the start-up line: normal mode
            self.read_until(lambda: b'"msgType":"accounts"' in self.seen, keep=True)
            self.send("monitorETFs; SPY/ARCA")
        # The subscription's first bid and ask.
        self.read_until(lambda: self.prices >= 2)

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def read_chunk(self):
        data = os.read(self.fd, 1 << 20)
        if not data:
            raise RuntimeError("%s ended its output" % self.kind)
        joined = self.tail + data
        self.prices += joined.count(PRICE_TOKEN) - self.tail.count(PRICE_TOKEN)
        self.versions += joined.count(VERSION_TOKEN) - self.tail.count(VERSION_TOKEN)
        self.tail = joined[-32:]
        if self.record is not None:
            self.record.write(data)
        return data

    def read_until(self, done, keep=False):
        self.seen = b""
        while not done():
            data = self.read_chunk()
            if keep:
                self.seen += data

    def peak_rss_mb(self):
        # VmHWM of the process's own memory: ru_maxrss of a child also counts what the parent
        # held when it forked.
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def finish(self, sim):
        rss = self.peak_rss_mb()
        if self.kind == "ostrel":
            self.send("quit")
        else:
            sim.control("drop")
        while os.read(self.fd, 1 << 20):
            pass
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = status
        return usage.ru_utime + usage.ru_stime, rss


def flood_digest(path, count):
    """sha256 of the last `count` priceUpdated lines in the file."""
    with open(path, "rb") as f:
        lines = [line for line in f if line.startswith(b'{"msgType":"priceUpdated"')]
    h = hashlib.sha256()
    for line in lines[-count:]:
        h.update(line)
    return h.hexdigest() if len(lines) >= count else None


def burst(kind, argv, sim, workdir, count):
    c = Client(kind, argv, workdir, sim.port)
    # In memory where there is a tmpfs, so that keeping the bytes costs the reader little.
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else workdir
    path = os.path.join(scratch, "flood-bench-%d-%s" % (os.getpid(), kind))
    c.record = open(path, "wb")
    target = c.prices + count
    start = time.monotonic()
    sim.control("flood %d" % count)
    c.read_until(lambda: c.prices >= target)
    seconds = time.monotonic() - start
    cpu, rss = c.finish(sim)
    c.record.close()
    digest = flood_digest(path, count)
    os.remove(path)
    return {"rate": count / seconds, "cpu_ns": cpu * 1e9 / count, "rss_mb": rss,
            "digest": digest}


def quiet_latency(kind, argv, sim, workdir, count, rate):
    c = Client(kind, argv, workdir, sim.port)
    times_file = os.path.join(workdir, "times-%s" % kind)
    if os.path.exists(times_file):
        os.remove(times_file)
    received = []
    first = c.prices
    sim.control("flood %d %g %s" % (count, rate, times_file))
    while c.prices - first < count:
        before = c.prices
        c.read_chunk()
        now = time.monotonic_ns()
        received.extend([now] * (c.prices - before))
    c.finish(sim)
    deadline = time.monotonic() + 10
    while not os.path.exists(times_file) and time.monotonic() < deadline:
        time.sleep(0.01)
    with open(times_file) as f:
        sent = [int(line) for line in f]
    received = received[-count:]
    return [(r - s) / 1000.0 for r, s in zip(received, sent)]


def version_round_trips(build, client, sim, workdir, count, during_burst, busy):
    """Round trips of `showVersion;` timed by bench/command_trips.c, which starts the client
    itself: a parent in C, so that the figure is the client's and not this script's own wake-ups."""
    build = os.path.abspath(build)
    argv = [os.path.join(build, "command_trips")] + (["--busy"] if busy else [])
    argv += ["burst", str(during_burst)] if during_burst else ["idle", str(count)]
    argv += {"ostrel": [os.path.join(build, "ostrel")],
             "lean": [os.path.join(build, "lean_client"), "commands"]}[client]
    env = dict(os.environ, OSTREL_TWS_PORTS=str(sim.port))
    driver = subprocess.Popen(argv, cwd=workdir, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    trips = []
    for line in driver.stdout:
        line = line.strip()
        if line == b"ready":
            sim.control("flood %d" % during_burst)
        elif line == b"end":
            break
        else:
            trips.append(float(line))
    driver.wait(60)
    if driver.returncode != 0 or not trips:
        raise RuntimeError("command_trips failed (status %s)" % driver.returncode)
    return trips


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100.0))]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(REPO, "build", "normal"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--ticks", default="1000000,5000000")
    ap.add_argument("--quiet-rate", type=float, default=1000)
    ap.add_argument("--quiet-ticks", type=int, default=3000)
    ap.add_argument("--command-burst", type=int, default=3000000)
    ap.add_argument("--only", default="burst,quiet,commands",
                    help="which parts to run (default: all three)")
    args = ap.parse_args()
    clients = {"ostrel": [os.path.join(os.path.abspath(args.build), "ostrel")],
               "lean": [os.path.join(os.path.abspath(args.build), "lean_client")]}
    workdir = tempfile.mkdtemp(prefix="flood-bench-")
    sim = Sim(workdir)
    clients["lean"].append(str(sim.port))
    print("flood benchmark: simulator on port %d, %d interleaved runs, load average %.1f"
          % (sim.port, args.runs, os.getloadavg()[0]))
    try:
        parts = args.only.split(",")
        for count in [int(t) for t in args.ticks.split(",")] if "burst" in parts else []:
            want = expected_digest(count)
            results = {"ostrel": [], "lean": []}
            for _ in range(args.runs):
                for kind in ("ostrel", "lean"):
                    r = burst(kind, clients[kind], sim, workdir, count)
                    if r["digest"] != want:
                        print("  %s wrote other bytes than expected in a run of %d ticks"
                              % (kind, count))
                    results[kind].append(r)
            print("burst of %d ticks (medians of %d):" % (count, args.runs))
            med = {k: {f: statistics.median(r[f] for r in v) for f in ("rate", "cpu_ns", "rss_mb")}
                   for k, v in results.items()}
            for kind in ("ostrel", "lean"):
                m = med[kind]
                ok = sum(r["digest"] == want for r in results[kind])
                print("  %-6s rate %6.2f M/s  CPU %5.0f ns/tick  peak RSS %6.1f MB  "
                      "(rss max %.1f; bytes exact in %d/%d runs)"
                      % (kind, m["rate"] / 1e6, m["cpu_ns"], m["rss_mb"],
                         max(r["rss_mb"] for r in results[kind]), ok, args.runs))
            print("  ostrel/lean: rate %.2fx, CPU %.2fx"
                  % (med["ostrel"]["rate"] / med["lean"]["rate"],
                     med["ostrel"]["cpu_ns"] / med["lean"]["cpu_ns"]))

        lat = {"ostrel": [], "lean": []}
        for _ in range(args.runs if "quiet" in parts else 0):
            for kind in ("ostrel", "lean"):
                lat[kind].extend(quiet_latency(kind, clients[kind], sim, workdir,
                                               args.quiet_ticks, args.quiet_rate))
        if "quiet" in parts:
            quiet_report(lat, args)
        if "commands" in parts:
            command_report(clients, sim, workdir, args)
    finally:
        sim.close()


def command_report(clients, sim, workdir, args):
    kinds = [(client, busy) for busy in (False, True) for client in ("ostrel", "lean")]
    idle = {kind: [] for kind in kinds}
    during = {kind: [] for kind in kinds}
    for _ in range(args.runs):
        for kind in kinds:
            # Idle, a spinning parent would only compete with the client for a CPU.
            if not kind[1]:
                idle[kind].extend(version_round_trips(args.build, kind[0], sim, workdir,
                                                      200, 0, False))
            during[kind].extend(version_round_trips(args.build, kind[0], sim, workdir,
                                                    0, args.command_burst, kind[1]))
    print("showVersion; round trip in us, all runs together (idle: one command every 2 ms; "
          "during a burst of %d ticks: one every 5 ms):" % args.command_burst)
    for kind in kinds:
        quiet = ("idle p50 %5.0f p99 %5.0f" % (pct(idle[kind], 50), pct(idle[kind], 99))
                 if idle[kind] else "idle %18s" % "-")
        print("  %-6s parent %-8s %s   during the burst p50 %5.0f p90 %5.0f p99 %5.0f "
              "max %5.0f (%d commands)"
              % (kind[0], "busy" if kind[1] else "sleeping", quiet, pct(during[kind], 50),
                 pct(during[kind], 90), pct(during[kind], 99), max(during[kind]),
                 len(during[kind])))


def quiet_report(lat, args):
    print("quiet ticks (%g/s, %d per run), latency from the simulator's send:"
          % (args.quiet_rate, args.quiet_ticks))
    for kind in ("ostrel", "lean"):
        print("  %-6s p50 %6.1f us  p99 %6.1f us" % (kind, pct(lat[kind], 50), pct(lat[kind], 99)))
    print("  ostrel/lean: p50 %.2fx, p99 %.2fx"
          % (pct(lat["ostrel"], 50) / pct(lat["lean"], 50),
             pct(lat["ostrel"], 99) / pct(lat["lean"], 99)))


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    main()

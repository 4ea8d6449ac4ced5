#!/usr/bin/env python3
"""How fast ostrel answers `showVersion;` and `checkAccounts;` while no TWS is running: the round
trip from writing the line to reading its answer, p50, p99 and the largest, over lines spaced so
that many of them arrive while ostrel rests between two rotations over its ports.

    python3 bench/disconnected_bench.py [--build build/normal] [--count 300] [--gap-ms 7]
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build", "normal"))
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--gap-ms", type=float, default=7.0)
    args = ap.parse_args()

    # Bound but not listening: every connection attempt is refused at once.
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))
    env = dict(os.environ, OSTREL_TWS_PORTS=str(closed.getsockname()[1]))
    workdir = tempfile.mkdtemp(prefix="ostrel-bench-")
    proc = subprocess.Popen([os.path.join(args.build, "ostrel")], cwd=workdir, env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    answers = {b'"msgType":"version"': [], b'"msgType":"connection"': []}
    cond = threading.Condition()

    def read():
        for line in proc.stdout:
            now = time.monotonic()
            for token, times in answers.items():
                if token in line:
                    with cond:
                        times.append(now)
                        cond.notify_all()

    threading.Thread(target=read, daemon=True).start()
    proc.stdin.write(b"\n")
    with cond:  # the start-up version message and the first status 1
        cond.wait_for(lambda: all(answers.values()), 10)
    base = {token: len(times) for token, times in answers.items()}

    results = {}
    for line, token in ((b"showVersion;\n", b'"msgType":"version"'),
                        (b"checkAccounts;\n", b'"msgType":"connection"')):
        trips = []
        for i in range(args.count):
            sent = time.monotonic()
            proc.stdin.write(line)
            with cond:
                want = base[token] + i + 1
                if not cond.wait_for(lambda: len(answers[token]) >= want, 5):
                    sys.exit("no answer to %r within 5 s" % line)
                trips.append(answers[token][want - 1] - sent)
            time.sleep(args.gap_ms / 1000.0)
        base[token] += args.count
        results[line.strip().decode()] = sorted(trips)

    proc.stdin.write(b"quit\n")
    proc.wait(5)
    closed.close()
    for name, trips in results.items():
        print("%-15s %d round trips with no TWS: p50 %.0f us, p99 %.0f us, max %.1f ms"
              % (name, len(trips), statistics.median(trips) * 1e6,
                 trips[int(len(trips) * 0.99) - 1] * 1e6, trips[-1] * 1e3))


if __name__ == "__main__":
    main()

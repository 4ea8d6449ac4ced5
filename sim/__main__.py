"""python3 -m sim --port P --scenario FILE: the paper broker on 127.0.0.1.

Control commands, one per line on stdin: drop, lost [ms] [1101|1102], restore [1101|1102],
notice CODE [text], error ID CODE [text], price SYMBOL PRICE, flood N [RATE [FILE]], refuse,
accept, quit.
"""

import argparse
import os
import signal
import sys
import threading
import time

from sim import paper
from sim.server import log


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m sim", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, default=7497,
                    help="port on 127.0.0.1 (0: any free port; default 7497)")
    ap.add_argument("--scenario", default=paper.DEFAULT_SCENARIO,
                    help="scenario file (default: the bundled default scenario)")
    ap.add_argument("--port-file", help="write the port chosen to this file once listening")
    ap.add_argument("--server-version", type=int, help="answer the hand-shake with this version")
    ap.add_argument("--duration", type=float, default=0,
                    help="stop after this many seconds (0: run until quit or a signal)")
    ap.add_argument("--quit-on-eof", action="store_true",
                    help="stop when stdin ends (for a parent process that owns the broker)")
    ap.add_argument("--verbose", action="store_true", help="log every frame in both directions")
    args = ap.parse_args(argv)

    scenario_path = args.scenario
    if not os.path.exists(scenario_path):
        bundled = os.path.join(paper.SCENARIO_DIR, scenario_path)
        for candidate in (bundled, bundled + ".json"):
            if os.path.exists(candidate):
                scenario_path = candidate
                break
    try:
        scenario = paper.load_scenario(scenario_path)
        broker = paper.PaperBroker(scenario, port=args.port, verbose=args.verbose)
    except (OSError, ValueError) as e:
        sys.stderr.write("sim: cannot load scenario %s: %s\n" % (scenario_path, e))
        return 2
    if args.server_version:
        broker.server_version = args.server_version
    try:
        broker.start()
    except OSError as e:
        sys.stderr.write("sim: cannot listen on 127.0.0.1:%d: %s\n" % (args.port, e))
        return 2
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % broker.port)
        os.replace(tmp, args.port_file)

    done = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: done.set())

    def read_control():
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            if line == "quit":
                done.set()
                return
            try:
                answer = broker.control(line)
            except (ValueError, IndexError, KeyError) as e:
                answer = "bad command: %s" % e
            log("control %r: %s", line, answer)
        # Without the flag the end of stdin (a background job, /dev/null) leaves the broker running.
        if args.quit_on_eof:
            done.set()

    threading.Thread(target=read_control, name="sim-control", daemon=True).start()
    deadline = time.monotonic() + args.duration if args.duration > 0 else None
    while not done.wait(0.2):
        if deadline is not None and time.monotonic() > deadline:
            log("duration of %.0f s reached", args.duration)
            break
    broker.stop()
    log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A minimal parent application for ostrel, using the Python standard library only.

It starts ostrel, prints the book when the accounts message arrives, follows two funds, places a
market order tagged with its own orderRef, follows it by that tag to its completion with its fills
and commissions, acknowledges it and quits. It runs the same against the bundled simulator and against TWS or IB Gateway.

    examples/parent.py [--ostrel PATH] [--ticker SPY] [--exchange ARCA] [--quantity 10]
                       [--account CODE] [--timeout 60]

By default it runs the ostrel named by $OSTREL_BIN, else the one on the PATH (as installed), else
the build of the clone it sits in (build/normal/ostrel). Only stdout lines that begin with "{" are
messages; everything else is ostrel's log.
"""

import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time


class Ostrel:
    """ostrel as a child process: commands in, parsed messages out."""

    def __init__(self, binary, workdir=None, env=None):
        self.proc = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            cwd=workdir, env=env, bufsize=0)
        self.messages = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line.startswith("{"):
                self.messages.put(json.loads(line))
        self.messages.put(None)  # ostrel has ended

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def next_message(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError("no answer from ostrel in time")
        try:
            msg = self.messages.get(timeout=remaining)
        except queue.Empty:
            raise TimeoutError("no answer from ostrel in time") from None
        if msg is None:
            raise RuntimeError("ostrel ended (exit status %s)" % self.proc.wait())
        return msg

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(timeout=5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def print_book(msg):
    for account in msg["accounts"]:
        print("account %s: cash %.2f, net liquidation %.2f, unrealized P&L %.2f" % (
            account["name"], account["cashInHand"], account["currentNAV"], account["unrealizedPnL"]))
        for p in account["positions"]:
            # share counts from TWS may have a fraction (2.7)
            print("  position %-6s %8s @ %.4f" % (p["ticker"], p["quantity"], p["avgCost"]))
        for o in account["orders"]:
            print("  order %d: %s %d %s %s, %s" % (
                o["orderId"], o["transactionType"], o["quantity"], o["IB_Ticker"], o["orderType"],
                o["status"]))


def default_binary():
    if os.environ.get("OSTREL_BIN"):
        return os.environ["OSTREL_BIN"]
    on_path = shutil.which("ostrel")
    if on_path:
        return on_path
    built = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "normal",
                         "ostrel")
    return os.path.normpath(built) if os.path.exists(built) else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ostrel", default=default_binary(),
                    help="path of the ostrel binary (default: $OSTREL_BIN, ostrel on the PATH, "
                    "else the clone's build/normal/ostrel)")
    ap.add_argument("--ticker", default="SPY")
    ap.add_argument("--exchange", default="ARCA")
    ap.add_argument("--second", default="QQQ/NASDAQ", help="second fund to follow")
    ap.add_argument("--quantity", type=int, default=10)
    ap.add_argument("--account", help="account to trade in (default: the first one)")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds for the whole session")
    args = ap.parse_args()
    if not args.ostrel:
        print("parent: no ostrel found on the PATH (install it, or give --ostrel PATH)",
              file=sys.stderr)
        return 1

    deadline = time.monotonic() + args.timeout
    try:
        ostrel = Ostrel(args.ostrel)
    except OSError as e:
        print("parent: cannot start %s: %s" % (args.ostrel, e.strerror), file=sys.stderr)
        return 1
    try:
        ostrel.send("")  # start-up line: normal mode
        ostrel.send("checkAccounts;")
        account = args.account
        order_id = None
        # Our own tag of the order: ostrel writes it back in every message about the order, so
        # the order is ours whatever id TWS gave it, also after a reconnection.
        order_ref = "parent-%d" % os.getpid()
        prices = {}
        ordered = False
        connect_failed = False
        while True:
            msg = ostrel.next_message(deadline)
            kind = msg["msgType"]
            if kind == "version":
                print("ostrel protocol %d.%d" % (msg["major"], msg["minor"]))
            elif kind == "connection":
                print("connection status %d" % msg["status"])
            elif kind == "accounts":
                print_book(msg)
                if not ordered:
                    if not account:
                        if not msg["accounts"]:
                            raise RuntimeError("no managed accounts")
                        account = msg["accounts"][0]["name"]
                    ostrel.send("monitorETFs; %s/%s,%s" % (args.ticker, args.exchange, args.second))
                    ostrel.send("openOrder; " + json.dumps({
                        "transactionType": "BUY", "orderType": "MKT", "IB_Ticker": args.ticker,
                        "IB_PrimaryExchange": args.exchange, "quantity": args.quantity,
                        "account": account, "orderRef": order_ref}))
                    ordered = True
            elif kind == "priceUpdated":
                side = [k for k in ("bid", "ask", "bidD", "askD") if k in msg][0]
                if prices.get((msg["ticker"], side)) is None:
                    print("price %s %s %.2f" % (msg["ticker"], side, msg[side]))
                prices[(msg["ticker"], side)] = msg[side]
            elif kind == "orderStatus":
                if msg.get("orderRef") != order_ref:
                    continue
                order_id = msg["orderId"]
                print("order %d: %s, filled %s of %d at %.4f, commission %s%s" % (
                    order_id, msg["status"], msg["filled"], msg["quantity"], msg["avgFilledPrice"],
                    "unknown" if msg["commission"] is None else "%.2f" % msg["commission"],
                    ", warning %d: %s" % (msg["warningCode"], msg["warning"]) if msg["warningCode"] else ""))
                if msg["completed"]:
                    print("order %d completed" % order_id)
                    ostrel.send("acknowledgeOrder; " + json.dumps({"orderId": order_id}))
                    return 0 if msg["status"] == "Filled" else 1
            elif kind in ("addTransaction", "updateTransaction"):
                if msg.get("orderRef") != order_ref:
                    continue
                print("%s: %s %s at %.4f, commission %s" % (
                    "fill" if kind == "addTransaction" else "fill corrected", msg["quantity"],
                    msg["IB_Ticker"], msg["price"],
                    "unknown" if msg["commission"] is None else "%.2f" % msg["commission"]))
            elif kind == "error":
                # ostrel retries the four ports without end while TWS is down: say it once
                if msg.get("errCode") == 502:
                    if not connect_failed:
                        print("TWS is not reachable yet, ostrel keeps trying: %s" % msg["msg"])
                    connect_failed = True
                    continue
                print("error %s: %s" % (msg.get("errCode", "-"), msg["msg"]))
                if "errCode" not in msg:  # our own command was refused
                    return 1
            elif kind == "warning":
                print("notice %d: %s" % (msg["errCode"], msg["msg"]))
    except (TimeoutError, RuntimeError) as e:
        print("parent: %s" % e, file=sys.stderr)
        return 1
    finally:
        ostrel.close()


if __name__ == "__main__":
    sys.exit(main())

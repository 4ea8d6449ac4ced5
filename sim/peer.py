"""Scripted peer: a TWS stand-in that a test drives step by step.

    with ScriptedPeer(accounts="DU123456", next_id=1) as peer:
        ...start ostrel with OSTREL_TWS_PORTS=peer.port...
        req = peer.wait_for("placeOrder", timeout=5)
        peer.send("orderStatus", orderId=req.int("orderId"), status="Submitted", remaining=10)
        peer.drop()

Every request is recorded (decoded, with its raw fields) in `requests`. With `startup=True` the
peer answers the start-up download itself (next valid id and accounts after startApi, empty
positions, open orders, account updates and completed orders), so a test only scripts what it
is about.
"""

import threading
import time

from sim import codec
from sim.server import Server, log


class ScriptedPeer(Server):
    def __init__(self, port=0, server_version=codec.SERVER_VERSION, startup=False,
                 accounts="DU123456", next_id=1, silent=False, verbose=False):
        super().__init__(port=port, server_version=server_version, verbose=verbose)
        self.silent = silent
        self.startup = startup
        self.accounts = accounts
        self.next_id = next_id
        self.requests = []
        self.handlers = []      # callables (peer, req) run for every request
        # account code -> (code, text): its account request is answered with that error and no
        # end, as TWS answers a request for an account it will not serve
        self.account_errors = {}
        self.cond = threading.Condition()

    # ------------------------------------------------------------ recording

    def on_request(self, conn, req):
        with self.cond:
            self.requests.append(req)
            self.cond.notify_all()
        if self.startup:
            self._answer_startup(req)
        for h in list(self.handlers):
            try:
                h(self, req)
            except Exception as e:  # a broken test handler must not stop the recording
                log("handler %s failed on %s: %s: %s", getattr(h, "__name__", h), req.name,
                    type(e).__name__, e)

    def on_disconnect(self, conn):
        with self.cond:
            self.cond.notify_all()

    def _matches(self, req, what, where):
        if isinstance(what, str):
            if req.name != what:
                return False
        elif what is not None and not what(req):
            return False
        return all(req.get(k) == (str(v) if not isinstance(v, str) else v)
                   for k, v in where.items())

    def wait_for(self, what=None, timeout=5.0, since=0, **where):
        """The first request at index >= since matching a name or predicate (and the given field
        texts); raises AssertionError on timeout so a test fails with what did arrive."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for req in self.requests[since:]:
                    if self._matches(req, what, where):
                        return req
                left = deadline - time.monotonic()
                if left <= 0:
                    names = [r.name for r in self.requests]
                    raise AssertionError("no %s request within %.1f s; got %s"
                                         % (what, timeout, names))
                self.cond.wait(left)

    def wait_count(self, what, count, timeout=5.0, **where):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                got = [r for r in self.requests if self._matches(r, what, where)]
                if len(got) >= count:
                    return got
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d of %d %s requests within %.1f s"
                                         % (len(got), count, what, timeout))
                self.cond.wait(left)

    def received(self, what=None, **where):
        with self.cond:
            return [r for r in self.requests if self._matches(r, what, where)]

    def mark(self):
        """Index for wait_for(since=...): only what arrives after this point."""
        with self.cond:
            return len(self.requests)

    # ------------------------------------------------------------ faults

    def drop(self):
        self.close_connection()

    def refuse_connections(self):
        self.refuse()

    def accept_connections(self):
        self.accept_again()

    def notice(self, code, text, req_id=-1):
        return self.send_error(req_id, code, text)

    # ------------------------------------------------------------ start-up answers

    def _answer_startup(self, req):
        n = req.name
        if req.error:
            log("request %s: %s", n, req.error)
        elif n == "startApi":
            self.send("nextValidId", orderId=self.next_id)
            self.send("managedAccounts", accountsList=self.accounts)
        elif n == "reqPositions":
            self.send("positionEnd")
        elif n == "reqAllOpenOrders":
            self.send("openOrderEnd")
        elif n == "reqAccountUpdatesMulti":
            refusal = self.account_errors.get(req.get("account"))
            if refusal:
                self.send_error(req.int("reqId"), *refusal)
            else:
                self.send("accountUpdateMultiEnd", reqId=req.int("reqId"))
        elif n == "reqCompletedOrders":
            self.send("completedOrdersEnd")
        elif n == "reqExecutions":
            self.send("execDetailsEnd", reqId=req.int("reqId"))
        elif n == "reqCurrentTime":
            self.send("currentTime", time=int(time.time()))
        elif n == "replaceFA" and self.version() >= 157:
            self.send("replaceFAEnd", reqId=req.int("reqId"), text="")

"""Paper broker: a TWS stand-in with accounts, positions, orders, fills and prices from a scenario.

The broker's book (accounts, positions, orders, allocation profiles) lives as long as the process,
as it does in TWS: a client that reconnects finds its working orders again. What belongs to one
connection (market-data subscriptions, the market data type, the pacing window) starts afresh.

Everything that happens later than the request that caused it (fills, price ticks, faults of the
timeline) runs on one scheduler thread; all state is changed under one lock.
"""

import collections
import heapq
import itertools
import json
import os
import random
import threading
import time
import xml.etree.ElementTree as ET

from sim import codec
from sim.server import Server, log

SCENARIO_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios")
DEFAULT_SCENARIO = os.path.join(SCENARIO_DIR, "default.json")

FILL_DEFAULTS = {
    "parts": 1,              # a fill in this many executions
    # Share counts of an order's executions in turn, fractions allowed ([0.5, 9.5]); what the
    # order has left after them comes in one more. Replaces `parts` when given.
    "shares": None,
    "delayMs": 150,          # before the first execution, and between executions
    "commissionFirst": False,  # true, false, or its chance (0 to 1) for each execution
    "commissionPerShare": 0.005,
    "minCommission": 1.0,
    "correctionEvery": 0,    # every n-th execution is followed by a correction (0: never)
    "correctionCommission": False,        # the correction gets a commission report of its own
    # The correction comes before the original's commission: true, false, or its chance.
    "correctionBeforeCommission": False,
    # The connection drops as a corrected execution is made, before anything of it is sent: the
    # correction takes the original's place in the broker's list, which keeps the original's
    # commission, so the next connection learns the fill only as its correction.
    "dropBeforeCorrection": False,
    "repeatCommission": False,            # every commission report is sent twice
    "statusBeforeLastExecution": False,   # Filled is announced before the last execution
    "openOrderOnly": False,   # a filled order is announced by openOrder alone, no orderStatus
    "loseExecutionEvery": 0,  # every n-th execution is never sent live (0: never)
    "forgetLostExecutions": False,  # ... nor kept for reqExecutions
    # How a reqExecutions after the first one of a connection (the start-up download's) is met:
    # "answer", "error" (322 with the request's id, no execDetailsEnd) or "ignore" (no answer).
    "laterExecutionRequests": "answer",
    # How the first reqExecutions of a connection is met: "answer" or "error" (as above).
    "downloadExecutionRequest": "answer",
    # A fill that falls due while no client is connected waits for the next connection and
    # happens right after its open orders, while its start-up download still runs.
    "awayFillsInDownload": False,
    "clientParts": 1,  # an allocated order's part for one client account in this many executions
    # With allocationFills "both": the client accounts' allocations come once the order is
    # filled (after its Filled status), not with the advisor account's execution.
    "allocationsAfterFill": False,
}

TEXT = {
    1100: "Connectivity between IB and Trader Workstation has been lost.",
    1101: "Connectivity between IB and Trader Workstation has been restored - data lost.",
    1102: "Connectivity between IB and Trader Workstation has been restored - data maintained. "
          "All data farms are connected: usfarm; ushmds; secdefnj.",
    2104: "Market data farm connection is OK:usfarm",
    2106: "HMDS data farm connection is OK:ushmds",
    2158: "Sec-def data farm connection is OK:secdefnj",
    200: "No security definition has been found for the request",
    202: "Order Canceled - reason:",
    321: "Error validating request.-'bW' : cause - The API interface is currently in Read-Only "
         "mode.",
    322: "Error processing request.-'bX' : cause - The executions are not available.",
    329: "Order modify failed. Cannot change the order's attributes.",
    10147: "OrderId %d that needs to be cancelled is not found.",
    161: "Cancel attempted when order is not in a cancellable state.  Order permId =%d",
    104: "Can't modify a filled order.",
    105: "Order being modified does not match original order.",
    110: "The price does not conform to the minimum price variation for this contract.",
    10311: "This order will be directly routed to ARCA. Note: API orders that are directly "
           "routed are not subject to precautionary checks.",
    10349: "Order TIF was set to DAY based on order preset.",
    "profiles": "Error processing request:-'wa' : cause - Allocation profiles are merged into "
                "groups; profile requests are not supported.",
}


def load_scenario(path=None):
    with open(path or DEFAULT_SCENARIO, encoding="utf-8") as f:
        return json.load(f)


def profiles_from_xml(text, with_types=False):
    """{name: [(acct, amount)]} of an allocation-profile document (and {name: type} with
    with_types); raises ValueError."""
    try:
        root = ET.fromstring(text.encode("utf-8"))
    except ET.ParseError as e:
        raise ValueError("allocation profiles are not well-formed XML: %s" % e)
    profiles = {}
    types = {}
    for p in root.iter("AllocationProfile"):
        name = (p.findtext("name") or "").strip()
        if not name:
            raise ValueError("allocation profile without a name")
        try:
            types[name] = int((p.findtext("type") or "3").strip())
        except ValueError:
            raise ValueError("type of %s is not a number" % name)
        entries = []
        for a in p.iter("Allocation"):
            acct = (a.findtext("acct") or "").strip()
            try:
                amount = float((a.findtext("amount") or "0").strip())
            except ValueError:
                raise ValueError("amount of %s in %s is not a number" % (acct, name))
            entries.append((acct, amount))
        profiles[name] = entries
    return (profiles, types) if with_types else profiles


def profiles_to_xml(profiles, types=None):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<ListOfAllocationProfiles>"]
    for name, entries in profiles.items():
        lines += ["    <AllocationProfile>", "        <name>%s</name>" % _xml_text(name),
                  "        <type>%d</type>" % (types or {}).get(name, 3),
                  '        <ListOfAllocations varName="listOfAllocations">']
        for acct, amount in entries:
            lines += ["            <Allocation>",
                      "                <acct>%s</acct>" % _xml_text(acct),
                      "                <amount>%s</amount>" % ("%g" % amount if amount % 1
                                                              else "%.1f" % amount),
                      "            </Allocation>"]
        lines += ["        </ListOfAllocations>", "    </AllocationProfile>"]
    lines.append("</ListOfAllocationProfiles>")
    return "\n".join(lines)


def _xml_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def split_shares(total, parts):
    """`total` whole shares in at most `parts` positive pieces, the remainder on the last."""
    parts = max(1, min(int(parts), int(total))) if total >= 1 else 1
    base = int(total) // parts
    pieces = [base] * parts
    pieces[-1] += int(total) - base * parts
    return [p for p in pieces if p > 0] or [total]


def share_count(value):
    """A sum of share counts as TWS's decimals give it: 2.7 - 2 is 0.7, not 0.7000000000000002."""
    return round(value, 8) + 0.0


def allocate(total, entries):
    """Shares per client account for an order of `total` shares: the profile's amounts when they
    add up to the order, else the order spread in their proportions (remainder to the last)."""
    amounts = [(a, amt) for a, amt in entries if amt > 0]
    if not amounts:
        return []
    whole = sum(amt for _, amt in amounts)
    if abs(whole - total) < 1e-9:
        return [(a, amt) for a, amt in amounts]
    out, given = [], 0
    for i, (a, amt) in enumerate(amounts):
        share = total - given if i == len(amounts) - 1 else int(total * amt / whole)
        given += share
        if share > 0:
            out.append((a, share))
    return out


class PaperOrder:
    def __init__(self, order_id, perm_id, req):
        self.order_id = order_id
        self.perm_id = perm_id
        self.symbol = req.get("contract.symbol")
        self.exchange = req.get("contract.exchange") or "SMART"
        self.primary = req.get("contract.primaryExchange")
        self.currency = req.get("contract.currency") or "USD"
        self.action = req.get("order.action")
        self.quantity = req.float("order.totalQuantity")
        self.order_type = req.get("order.orderType")
        self.lmt = req.float("order.lmtPrice", None)
        self.account = req.get("order.account")
        self.fa_profile = req.get("order.faProfile")
        # The client's tag; TWS keeps it with the order and reports it back everywhere.
        self.order_ref = req.get("order.orderRef")
        self.tif = req.get("order.tif") or "DAY"
        self.status = "PreSubmitted"
        self.filled = 0.0
        self.value = 0.0
        self.last_price = 0.0
        self.fill_scheduled = False
        self.completed_time = ""
        self.exec_seq = 0
        self.fill_steps = 0
        self.commission = None

    @property
    def remaining(self):
        return max(0.0, share_count(self.quantity - self.filled))

    @property
    def avg_price(self):
        return self.value / self.filled if self.filled else 0.0

    @property
    def working(self):
        return self.status in ("PreSubmitted", "Submitted")


class PaperBroker(Server):
    def __init__(self, scenario=None, port=0, verbose=False, seed=None):
        sc = scenario if isinstance(scenario, dict) else load_scenario(scenario)
        super().__init__(port=port, server_version=sc.get("serverVersion", codec.SERVER_VERSION),
                         verbose=verbose)
        self.sc = sc
        self.lock = threading.RLock()
        self.rng = random.Random(sc.get("seed", 1) if seed is None else seed)
        self.fills = dict(FILL_DEFAULTS, **sc.get("fills", {}))
        if self.fills["laterExecutionRequests"] not in ("answer", "error", "ignore"):
            raise ValueError("fills.laterExecutionRequests: answer, error or ignore")
        if self.fills["downloadExecutionRequest"] not in ("answer", "error"):
            raise ValueError("fills.downloadExecutionRequest: answer or error")
        # The connection whose first reqExecutions has been answered.
        self.executions_requested_on = None
        self.read_only = bool(sc.get("readOnly", False))
        # true: every change is refused with 329; a number: with that code (105, 110, ...)
        self.refuse_changes = sc.get("refuseChanges", False)
        # Notices TWS sends about an order once it has accepted it (10311, 10349, ...).
        self.order_notices = [int(c) for c in sc.get("orderNotices", [])]
        self.away_fills = []          # fill steps waiting for the next client (awayFillsInDownload)
        self.account_requests = {}    # account -> id of its reqAccountUpdatesMulti
        self.refuse_cancels = bool(sc.get("refuseCancels", False))
        # TWS that has merged the advisor's profiles into groups refuses profile requests (321).
        self.refuse_profiles = bool(sc.get("refuseProfiles", False))
        self.silent_profiles = False
        self.allocation_fills = sc.get("allocationFills", "perClient")
        if self.allocation_fills not in ("perClient", "advisor", "both"):
            raise ValueError("allocationFills: perClient, advisor or both")
        self.refuse_replacements = False
        self.live_data = bool(sc.get("liveData", False))
        self.max_rate = int(sc.get("maxMessageRate", 0) or 0)
        self.tick_interval = sc.get("tickIntervalMs", 250) / 1000.0
        self.connect_notices = sc.get("connectNotices", [2104, 2106, 2158])

        self.advisor = sc.get("advisor") or ""
        self.accounts = ([self.advisor] if self.advisor else []) + list(sc.get("accounts", []))
        if not self.accounts:
            raise ValueError("scenario names no account")
        self.values = {a: dict(sc.get("accountValues", {}).get(a, {})) for a in self.accounts}
        for a in self.accounts:
            for key, default in (("TotalCashBalance", "100000.00"),
                                 ("NetLiquidation", "100000.00"), ("UnrealizedPnL", "0.00")):
                self.values[a].setdefault(key, default)
        self.symbols = {}
        for i, (sym, info) in enumerate(sorted(sc.get("symbols", {}).items())):
            price = float(info.get("price", 100.0))
            self.symbols[sym] = {"conId": int(info.get("conId", 1000 + i)),
                                 "primary": info.get("primaryExchange", ""),
                                 "bid": round(price - 0.01, 2), "ask": round(price + 0.01, 2),
                                 "last": price,
                                 # TWS ticks -1 for a side that has no price
                                 "noBid": bool(info.get("noBid", False)),
                                 "noAsk": bool(info.get("noAsk", False))}
        self.positions = collections.OrderedDict()   # (account, symbol) -> [qty, avgCost]
        for item in sc.get("positions", []) + sc.get("openOrders", []):
            # a symbol the scenario holds is one the broker knows
            if item["symbol"] not in self.symbols:
                price = float(item.get("avgCost") or item.get("lmtPrice") or 100.0)
                self.symbols[item["symbol"]] = {"conId": 5000 + len(self.symbols),
                                                "primary": item.get("primaryExchange", ""),
                                                "bid": round(price - 0.01, 2),
                                                "ask": round(price + 0.01, 2), "last": price}
        for p in sc.get("positions", []):
            self.positions[(p["account"], p["symbol"])] = [float(p["quantity"]),
                                                          float(p.get("avgCost", 0.0))]
        # The advisor's profiles, as TWS keeps them; those of the scenario and of the "profile"
        # command were made by hand, and a replacement is checked to keep them.
        self.profiles = {}
        self.profile_types = {}
        self.hand_made = set()
        self.profiles_xml = None
        for name, entries in (sc.get("allocationProfiles") or {}).items():
            self._set_hand_made(name, entries)
        # Profiles made by hand that a replacement left out or changed, in the order it happened:
        # TWS takes such a replacement all the same, and the hand-made profile is gone.
        self.lost_profiles = []
        # A replacement taken but not yet showing in the profiles read back (below 157, while
        # silent).
        self.held_profiles = None
        self.orders = collections.OrderedDict()
        # Ids of the changes of allocated orders that came without the order's profile.
        self.changes_without_profile = []
        self.executions = collections.OrderedDict()   # exec id without its last two characters
        self.perm_ids = itertools.count(int(sc.get("firstPermId", 1376327563)))
        # Orders entered in TWS by hand get ids of their own, far above the client's.
        self.tws_order_ids = itertools.count(int(sc.get("firstTwsOrderId", 900000)))
        self.next_valid_id = int(sc.get("nextValidId", 1))
        for o in sc.get("openOrders", []):
            self._add_scenario_order(o)
        self.timeline = list(sc.get("timeline", []))

        # per connection
        self.market_data_type = 1
        self.subscriptions = {}       # tickerId -> symbol
        self.window = collections.deque()
        self.counts = collections.Counter()
        self.requests = []            # every request of every connection, in arrival order
        self.rate_exceeded = 0
        self.peak_rate = 0            # most client messages seen in one 1 s window

        self.queue = []
        self.qseq = itertools.count()
        self.qcond = threading.Condition(self.lock)
        self.sched_thread = None

    # ------------------------------------------------------------ scenario orders

    def _add_scenario_order(self, o):
        oid = int(o.get("orderId", self.next_valid_id))
        values = {"contract.symbol": o["symbol"], "contract.exchange": "SMART",
                  "contract.primaryExchange": o.get("primaryExchange", ""),
                  "order.action": o.get("action", "BUY"),
                  "order.totalQuantity": str(o.get("quantity", 1)),
                  "order.orderType": o.get("orderType", "LMT"),
                  "order.lmtPrice": str(o.get("lmtPrice", "")),
                  "order.account": o.get("account", self.accounts[-1]),
                  "order.faProfile": o.get("faProfile", ""),
                  "order.orderRef": o.get("orderRef", "")}
        req = codec.Request("placeOrder", 3, values, [])
        order = PaperOrder(oid, next(self.perm_ids), req)
        order.status = o.get("status", "Submitted")
        # Shares filled before the client connects (on an earlier day or session).
        order.filled = float(o.get("filled", 0))
        order.value = order.filled * float(o.get("avgPrice", o.get("lmtPrice") or 100.0))
        self.orders[oid] = order
        self.next_valid_id = max(self.next_valid_id, oid + 1)

    # ------------------------------------------------------------ life cycle

    def start(self):
        self.sched_thread = threading.Thread(target=self._scheduler, name="sim-sched",
                                             daemon=True)
        self.sched_thread.start()
        super().start()
        log("paper broker on 127.0.0.1:%d, accounts %s", self.port, ",".join(self.accounts))
        return self

    def stop(self):
        with self.lock:
            self.stopping.set()
            self.qcond.notify_all()
        super().stop()
        if self.sched_thread:
            self.sched_thread.join(2)

    def later(self, seconds, fn, *args):
        with self.lock:
            heapq.heappush(self.queue, (time.monotonic() + seconds, next(self.qseq), fn, args))
            self.qcond.notify_all()

    def _scheduler(self):
        with self.lock:
            while not self.stopping.is_set():
                if not self.queue:
                    self.qcond.wait(0.5)
                    continue
                due = self.queue[0][0] - time.monotonic()
                if due > 0:
                    self.qcond.wait(min(due, 0.5))
                    continue
                _, _, fn, args = heapq.heappop(self.queue)
                try:
                    fn(*args)
                except Exception as e:  # one broken action must not stop the market
                    log("scheduled %s failed: %s: %s", getattr(fn, "__name__", fn),
                        type(e).__name__, e)

    # ------------------------------------------------------------ connection

    def on_connect(self, conn):
        with self.lock:
            self.market_data_type = 1
            self.subscriptions = {}
            self.window.clear()
            for ev in self.timeline:
                if ev.get("connection", 1) in (conn.index, "every"):
                    self.later(ev.get("at", 0), self._timeline_event, conn.index, ev)

    def on_disconnect(self, conn):
        with self.lock:
            self.subscriptions = {}
        log("connection %d closed", conn.index)

    def _live(self, conn_index):
        c = self.conn
        return c is not None and c.index == conn_index and not c.closed.is_set()

    def _timeline_event(self, conn_index, ev):
        if not self._live(conn_index):
            return
        self.control(ev["do"] if isinstance(ev["do"], str) else " ".join(ev["do"]), ev)

    # ------------------------------------------------------------ faults and control

    def control(self, line, opts=None):
        """A control command: drop | lost [ms] [1101|1102] | restore [1101|1102] |
        notice CODE [text] | error ID CODE [text] | price SYMBOL PRICE |
        tws ACCOUNT BUY|SELL QTY SYMBOL [LMTPRICE] |
        flood N [RATE [TIMES_FILE]] | refuse | accept |
        profiles refuse|refuse-replace|accept|silent | profile NAME [ACCOUNT=AMOUNT ...] |
        fill ORDER_ID SHARES [PRICE] | correct EXEC_ID PRICE | status ID STATUS |
        value ACCOUNT KEY TEXT."""
        opts = opts or {}
        words = line.split()
        if not words:
            return "empty command"
        cmd = words[0]
        with self.lock:
            if cmd == "drop":
                log("dropping the connection")
                self.close_connection()
            elif cmd == "lost":
                ms = int(words[1]) if len(words) > 1 else int(opts.get("ms", 2000))
                code = int(words[2]) if len(words) > 2 else int(opts.get("restore", 1102))
                log("broker connectivity lost for %d ms", ms)
                self.send_error(-1, 1100, TEXT[1100])
                conn = self.conn.index if self.conn else None
                self.later(ms / 1000.0, self._restore, conn, code)
            elif cmd == "restore":
                code = int(words[1]) if len(words) > 1 else 1102
                self._restore(self.conn.index if self.conn else None, code)
            elif cmd == "notice":
                code = int(words[1])
                text = " ".join(words[2:]) or opts.get("text") or TEXT.get(code, "notice")
                log("notice %d", code)
                self.send_error(int(opts.get("id", -1)), code, text)
            elif cmd == "error":
                req_id, code = int(words[1]), int(words[2])
                text = " ".join(words[3:]) or opts.get("text") or TEXT.get(code, "error")
                self.send_error(req_id, code, text)
            elif cmd == "price":
                self.set_price(words[1], float(words[2]))
            elif cmd == "status":
                return self.end_order(int(words[1]), words[2])
            elif cmd == "value":
                return self.account_value(words[1], words[2], " ".join(words[3:]))
            elif cmd == "tws":
                lmt = float(words[5]) if len(words) > 5 else None
                oid = self.enter_tws_order(words[1], words[2], float(words[3]), words[4], lmt)
                return "order %d entered in TWS" % oid
            elif cmd == "flood":
                return self.flood(int(words[1]), float(words[2]) if len(words) > 2 else 0,
                                  words[3] if len(words) > 3 else None)
            elif cmd == "profiles":
                if words[1] not in ("refuse", "refuse-replace", "accept", "silent"):
                    raise ValueError("profiles refuse|refuse-replace|accept|silent")
                self.refuse_profiles = words[1] == "refuse"
                # TWS in read-only API mode answers reads but refuses replacements
                self.refuse_replacements = words[1] == "refuse-replace"
                # TWS can take a replacement and confirm it only much later, or never
                self.silent_profiles = words[1] == "silent"
                if words[1] == "accept" and self.held_profiles is not None:
                    self._apply_profiles(*self.held_profiles)
                log("allocation profile replacements: %s from now on", words[1])
            elif cmd == "profile":
                # a profile made by hand in TWS: share amounts per client account
                self._set_hand_made(words[1], {a: float(q) for a, q in
                                               (w.split("=", 1) for w in words[2:])})
                log("profile %s made by hand", words[1])
            elif cmd == "fill":
                o = self.orders.get(int(words[1]))
                if o is None or not o.working:
                    return "no working order %s" % words[1]
                shares = min(float(words[2]), o.remaining)
                s = self.symbols[o.symbol]
                price = (float(words[3]) if len(words) > 3
                         else s["ask"] if o.action == "BUY" else s["bid"])
                self._fill_shares(o, shares, price)
            elif cmd == "correct":
                # TWS corrects an execution it sent, also long after its order is done: the same
                # shares at another price, under the id with its last two characters counted up
                held = self.executions.get(self._exec_key(words[1]))
                if held is None or held["execution"] is None:
                    return "no execution %s" % words[1]
                corrected = dict(held["execution"])
                old_id = corrected["execution.execId"]
                corrected["execution.execId"] = old_id[:-2] + "%02d" % (int(old_id[-2:]) + 1)
                corrected["execution.price"] = float(words[2])
                log("correction of execution %s: %s at %s", old_id,
                    corrected["execution.execId"], words[2])
                self._send_execution(corrected)
            elif cmd == "refuse":
                self.refuse()
            elif cmd == "accept":
                self.accept_again()
            else:
                return "unknown command %r" % cmd
        return "ok"

    # ------------------------------------------------------------ flood

    FLOOD_PRICES = 1000

    @staticmethod
    def flood_price(i):
        """The price of tick i of a flood: a cycle of 1000 prices, 100.00 to 109.99."""
        return 100.0 + (i % PaperBroker.FLOOD_PRICES) / 100.0

    def flood(self, count, rate=0, times_file=None):
        """Sends `count` bid ticks for the first subscription: in one burst (rate 0) or at `rate`
        ticks a second, from a thread of their own. With a rate and times_file, the send time of every tick
        (CLOCK_MONOTONIC, ns) is written there, one a line, once the flood is over."""
        if not self.subscriptions:
            return "no subscription to flood"
        tid = min(self.subscriptions)
        field = 66 if self.market_data_type in (3, 4) and not self.live_data else 1
        conn = self.conn
        frames = [codec.frame(codec.encode("tickPrice", tickerId=tid, field=field,
                                           price=self.flood_price(i), size=100.0, attrMask=0))
                  for i in range(self.FLOOD_PRICES)]
        threading.Thread(target=self._flood, args=(conn, frames, count, rate, times_file),
                         name="sim-flood", daemon=True).start()
        return "flooding %d ticks on %d%s" % (count, tid, " at %g/s" % rate if rate else "")

    def _flood(self, conn, frames, count, rate, times_file):
        started = time.monotonic()
        times = []
        if rate <= 0:
            # Whole cycles in blocks of about 1 MB, so the socket, not Python, sets the pace.
            cycle = b"".join(frames)
            block = cycle * max(1, (1 << 20) // len(cycle))
            per_block = len(block) // len(cycle) * len(frames)
            sent = 0
            while sent + per_block <= count and conn.send_raw(block):
                sent += per_block
            while sent < count and conn.send_raw(frames[sent % len(frames)]):
                sent += 1
        else:
            interval = 1.0 / rate
            for i in range(count):
                due = started + i * interval
                while True:
                    left = due - time.monotonic()
                    if left <= 0:
                        break
                    time.sleep(left if left > 0.002 else 0)
                times.append(time.monotonic_ns())
                if not conn.send_raw(frames[i % len(frames)]):
                    break
        log("flood of %d ticks sent in %.3f s", count, time.monotonic() - started)
        if times_file and rate > 0:
            with open(times_file + ".tmp", "w") as f:
                f.write("".join("%d\n" % t for t in times))
            os.replace(times_file + ".tmp", times_file)

    def _restore(self, conn_index, code):
        if conn_index is not None and self._live(conn_index):
            log("broker connectivity restored (%d)", code)
            self.send_error(-1, code, TEXT[code])

    def end_order(self, order_id, status):
        """TWS ends a working order on its own: ApiCancelled, Inactive, ..."""
        o = self.orders.get(order_id)
        if o is None or not o.working:
            return "order %d is not working" % order_id
        log("order %d: %s", order_id, status)
        o.status = status
        o.completed_time = time.strftime("%Y%m%d %H:%M:%S")
        self._send_open_order(o)
        self._send_status(o)
        return "ok"

    def account_value(self, account, key, text):
        """A new value of an account, sent as TWS does to the account's subscription."""
        if account not in self.values:
            return "unknown account %s" % account
        self.values[account][key] = text
        req_id = self.account_requests.get(account)
        if req_id is not None:
            self.send("accountUpdateMulti", reqId=req_id, account=account, modelCode="", key=key,
                      value=text, currency="USD")
        return "ok"

    def set_price(self, symbol, price):
        with self.lock:
            s = self.symbols.setdefault(symbol, {"conId": 2000 + len(self.symbols),
                                                 "primary": "", "last": price})
            s["bid"], s["ask"], s["last"] = round(price - 0.01, 2), round(price + 0.01, 2), price
            self._check_working_orders(symbol)

    # ------------------------------------------------------------ requests

    def on_request(self, conn, req):
        with self.lock:
            self.counts[req.name] += 1
            self.requests.append(req)
            if self._over_rate(req.time):
                return
            if req.error:
                log("request %s not understood: %s (%s)", req.name, req.error,
                    "|".join(req.fields)[:120])
                return
            handler = getattr(self, "_req_" + req.name, None)
            if handler is None:
                log("request %s ignored", req.name)
                return
            try:
                handler(req)
            except (ValueError, KeyError, TypeError, ZeroDivisionError) as e:
                # a request the book cannot take is the client's problem, not the broker's
                log("request %s failed: %s: %s (%s)", req.name, type(e).__name__, e,
                    "|".join(req.fields)[:120])

    def _over_rate(self, now):
        self.window.append(now)
        while self.window and now - self.window[0] >= 1.0:
            self.window.popleft()
        self.peak_rate = max(self.peak_rate, len(self.window))
        if not self.max_rate or len(self.window) <= self.max_rate:
            return False
        self.rate_exceeded += 1
        text = "Max rate of messages per second has been exceeded:max=%d rec=%d (1)" % (
            self.max_rate, len(self.window))
        log("pacing violation: %s; closing the connection", text)
        self.send_error(-1, 100, text)
        self.hang_up()
        return True

    def _req_startApi(self, req):
        self.send("nextValidId", orderId=self.next_valid_id)
        self.send("managedAccounts", accountsList=",".join(self.accounts))
        for code in self.connect_notices:
            self.send_error(-1, code, TEXT.get(code, "notice"))

    def _req_reqCurrentTime(self, req):
        self.send("currentTime", time=int(time.time()))

    def _req_reqPositions(self, req):
        for (acct, sym), (qty, cost) in self.positions.items():
            self._send_position(acct, sym, qty, cost)
        self.send("positionEnd")

    def _send_position(self, acct, sym, qty, cost):
        info = self.symbols.get(sym, {"conId": 0})
        self.send("position", {"account": acct, "contract.conId": info["conId"],
                               "contract.symbol": sym, "contract.secType": "STK",
                               "contract.exchange": "SMART", "contract.currency": "USD",
                               "contract.localSymbol": sym, "contract.tradingClass": sym,
                               "position": qty, "avgCost": round(cost, 4)})

    def _req_reqAllOpenOrders(self, req):
        for o in self.orders.values():
            if o.working:
                self._send_open_order(o)
                self._send_status(o)
        # fills that fell due while no client was connected (awayFillsInDownload)
        away, self.away_fills = self.away_fills, []
        for o in away:
            log("order %d fills during the download", o.order_id)
            o.fill_scheduled = False
            self._fill_step(o)
        self.send("openOrderEnd")

    def _req_reqAutoOpenOrders(self, req):
        pass

    def _req_reqMarketDataType(self, req):
        self.market_data_type = req.int("marketDataType", 1)
        log("market data type %d", self.market_data_type)

    def _req_reqAccountUpdatesMulti(self, req):
        req_id, acct = req.int("reqId"), req.get("account")
        accounts = self.accounts if acct in ("", "All") else [acct]
        for a in accounts:
            if a not in self.values:
                self.send_error(req_id, 321, "Error validating request:-'bF' : cause - "
                                "Invalid account code %s" % a)
                continue
            self.account_requests[a] = req_id
            for key in ("TotalCashBalance", "NetLiquidation", "UnrealizedPnL"):
                self.send("accountUpdateMulti", reqId=req_id, account=a, modelCode="",
                          key=key, value=self.values[a][key], currency="USD")
        self.send("accountUpdateMultiEnd", reqId=req_id)

    def _req_reqCompletedOrders(self, req):
        for o in self.orders.values():
            if not o.working:
                self._send_completed_order(o)
        self.send("completedOrdersEnd")

    # orders ----------------------------------------------------------------

    def _req_placeOrder(self, req):
        oid = req.int("orderId")
        if oid in self.orders:
            return self._change_order(self.orders[oid], req)
        acct = req.get("order.account")
        sym = req.get("contract.symbol")
        profile = req.get("order.faProfile")
        log("placeOrder %d: %s %s %s %s%s for %s%s", oid, req.get("order.action"),
            req.get("order.totalQuantity"), sym, req.get("order.orderType"),
            (" " + req.get("order.lmtPrice")) if req.get("order.lmtPrice") else "", acct,
            (" profile " + profile) if profile else "")
        self.next_valid_id = max(self.next_valid_id, oid + 1)
        if self.read_only:
            return self.send_error(oid, 321, TEXT[321])
        if acct not in self.accounts:
            return self.send_error(oid, 201, "Order rejected - reason:Account %s is not a "
                                   "managed account" % (acct or "(none)"))
        if profile and (acct != self.advisor or profile not in self.profiles):
            return self.send_error(oid, 201, 'Order rejected - reason:Allocation profile "%s" '
                                   "is not defined" % profile)
        if sym not in self.symbols:
            return self.send_error(oid, 200, TEXT[200])
        if req.get("order.action") not in ("BUY", "SELL") or req.float("order.totalQuantity") <= 0:
            return self.send_error(oid, 201, "Order rejected - reason:invalid order")
        o = PaperOrder(oid, next(self.perm_ids), req)
        if o.order_type == "LMT" and (o.lmt is None or o.lmt >= codec.DBL_MAX):
            return self.send_error(oid, 201, "Order rejected - reason:limit price is missing")
        self.orders[oid] = o
        self._send_open_order(o)
        self._send_status(o)
        for code in self.order_notices:
            # notices about the order TWS has just accepted; it keeps working
            self.send_error(oid, code, TEXT.get(code, "notice"))
        self.later(0.05, self._submit, o)

    def _submit(self, o):
        if o.status != "PreSubmitted":
            return
        o.status = "Submitted"
        self._send_open_order(o)
        self._send_status(o)
        self._maybe_fill(o)

    def _change_order(self, o, req):
        log("change of order %d: %s %s %s", o.order_id, req.get("order.totalQuantity"),
            req.get("order.orderType"), req.get("order.lmtPrice"))
        if self.read_only:
            return self.send_error(o.order_id, 321, TEXT[321])
        if not o.working:
            return self.send_error(o.order_id, 104, TEXT[104])
        if self.refuse_changes:
            code = 329 if self.refuse_changes is True else int(self.refuse_changes)
            return self.send_error(o.order_id, code, TEXT.get(code, TEXT[329]))
        qty = req.float("order.totalQuantity")
        if qty < o.filled:
            return self.send_error(o.order_id, 329, TEXT[329])
        lmt = req.float("order.lmtPrice", None)
        if (req.get("order.orderType") == "LMT" and lmt is not None and 0 <= lmt < 1e9
                and abs(lmt * 100 - round(lmt * 100)) > 1e-6):
            # a limit off the contract's price increment (0.01): the order works on unchanged
            return self.send_error(o.order_id, 110, TEXT[110])
        o.quantity = qty
        # A modification replaces the order's attributes: without its profile the order is the
        # advisor account's own from now on.
        profile = req.get("order.faProfile")
        if o.fa_profile and profile != o.fa_profile:
            log("change of order %d drops its allocation profile %s", o.order_id, o.fa_profile)
            self.changes_without_profile.append(o.order_id)
        o.fa_profile = profile
        o.order_type = req.get("order.orderType") or o.order_type
        o.lmt = req.float("order.lmtPrice", None)
        # A modification replaces the order's attributes, its tag among them.
        o.order_ref = req.get("order.orderRef")
        self._send_open_order(o)
        self._send_status(o)
        self._maybe_fill(o)

    def _req_cancelOrder(self, req):
        oid = req.int("orderId")
        o = self.orders.get(oid)
        if o is not None and (o.status == "Filled" or (o.working and self.refuse_cancels)):
            # TWS refuses to cancel an order that is filled, or one it is busy with; the order
            # stays as it is
            log("cancelOrder %d refused: order is %s", oid, o.status)
            return self.send_error(oid, 161, TEXT[161] % o.perm_id)
        if o is None or not o.working:
            log("cancelOrder %d: no working order", oid)
            return self.send_error(oid, 10147, TEXT[10147] % oid)
        log("cancelOrder %d", oid)
        o.status = "Cancelled"
        o.completed_time = time.strftime("%Y%m%d %H:%M:%S")
        self._send_status(o)
        self.send_error(oid, 202, TEXT[202])

    def enter_tws_order(self, account, action, quantity, symbol, lmt=None):
        """An order entered in TWS by hand, reported to the client as TWS reports such orders.
        One that can fill at once does, whole, and TWS sends its execution and commission before
        the order itself (openOrder, then orderStatus). Returns the order's id."""
        with self.lock:
            if symbol not in self.symbols or account not in self.accounts:
                raise ValueError("tws: unknown symbol or account")
            if action not in ("BUY", "SELL") or not quantity > 0:
                raise ValueError("tws: BUY or SELL a positive quantity")
            values = {"contract.symbol": symbol, "contract.exchange": "SMART",
                      "order.action": action, "order.totalQuantity": repr(float(quantity)),
                      "order.orderType": "MKT" if lmt is None else "LMT",
                      "order.lmtPrice": "" if lmt is None else repr(float(lmt)),
                      "order.account": account}
            o = PaperOrder(next(self.tws_order_ids), next(self.perm_ids),
                           codec.Request("placeOrder", 3, values, []))
            o.status = "Submitted"
            self.orders[o.order_id] = o
            log("order %d entered in TWS: %s %g %s %s", o.order_id, action, quantity, symbol,
                "MKT" if lmt is None else "LMT %g" % lmt)
            if self._marketable(o):
                s = self.symbols[symbol]
                price = s["ask"] if action == "BUY" else s["bid"]
                if lmt is not None:
                    price = min(price, lmt) if action == "BUY" else max(price, lmt)
                self._execute(o, account, o.quantity, price)
                o.filled, o.value, o.last_price = o.quantity, o.quantity * price, price
                o.status = "Filled"
                o.completed_time = time.strftime("%Y%m%d %H:%M:%S")
            self._send_open_order(o)
            self._send_status(o)
            self._maybe_fill(o)
            return o.order_id

    def _marketable(self, o):
        s = self.symbols[o.symbol]
        if o.order_type == "MKT":
            return True
        if o.order_type == "LMT" and o.lmt is not None:
            return o.lmt >= s["ask"] if o.action == "BUY" else o.lmt <= s["bid"]
        return False

    def _maybe_fill(self, o):
        if o.working and not o.fill_scheduled and self._marketable(o):
            o.fill_scheduled = True
            self.later(self.fills["delayMs"] / 1000.0, self._fill_step, o)

    def _check_working_orders(self, symbol):
        for o in self.orders.values():
            if o.symbol == symbol:
                self._maybe_fill(o)

    def _fill_step(self, o):
        o.fill_scheduled = False
        if not o.working or o.remaining <= 0:
            return
        if self.fills["awayFillsInDownload"] and not self.is_connected():
            o.fill_scheduled = True   # until the next client's open orders
            if o not in self.away_fills:
                log("order %d: its fill waits for the next connection", o.order_id)
                self.away_fills.append(o)
            return
        if not self._marketable(o):
            return  # the price moved away; the next tick looks again
        s = self.symbols[o.symbol]
        price = s["ask"] if o.action == "BUY" else s["bid"]
        if o.order_type == "LMT":
            price = min(price, o.lmt) if o.action == "BUY" else max(price, o.lmt)
        explicit = self.fills["shares"]
        if explicit:
            # fractional shares: TWS fills them like whole ones
            step = o.fill_steps
            shares = min(o.remaining, float(explicit[step])) if step < len(explicit) \
                else o.remaining
        else:
            pieces = split_shares(o.quantity, self.fills["parts"])
            shares = min(o.remaining,
                         pieces[min(len(pieces) - 1, int(o.filled // max(1, pieces[0])))])
        o.fill_steps += 1
        if o.fa_profile and self.allocation_fills == "perClient":
            shares = o.remaining  # the whole order at once, spread over the client accounts
        self._fill_shares(o, shares, price)
        if o.working:
            o.fill_scheduled = True
            self.later(self.fills["delayMs"] / 1000.0, self._fill_step, o)

    def _allocations(self, o, shares):
        """(account, shares) of the client accounts for `shares` of an allocated order, each
        client's part in `fills.clientParts` executions."""
        out = []
        for acct, part in allocate(shares, self.profiles.get(o.fa_profile, [])):
            out += [(acct, piece) for piece in split_shares(part, self.fills["clientParts"])]
        return out

    def _fill_shares(self, o, shares, price):
        """Books `shares` of the order at `price` the way the scenario's TWS does: on the advisor
        account, per client account, or both (the advisor's execution, then the allocations)."""
        mode = self.allocation_fills if o.fa_profile else "advisor"
        if mode == "perClient":
            executions = [(acct, part, True) for acct, part in self._allocations(o, shares)]
        else:
            executions = [(o.account, shares, True)]
        late = []
        if mode == "both":
            # TWS charges the allocations; the advisor's execution carries their sum.
            allocations = self._allocations(o, shares)
            charged = sum(self._commission(part) for _, part in allocations)
            executions = [(o.account, shares, charged)]
            if self.fills["allocationsAfterFill"]:
                late = allocations
            else:
                executions += [(acct, part, True) for acct, part in allocations]
        early = self.fills["statusBeforeLastExecution"] and o.remaining - shares <= 0

        def send(items):
            done = {"advisor": 0.0, "client": 0.0}
            for acct, part, charge in items:
                side = "advisor" if acct == o.account else "client"
                before = share_count(o.filled + done[side])
                self._execute(o, acct, part, price, before=before,
                              commission=None if charge is True else charge,
                              book=not (mode == "both" and side == "advisor"))
                done[side] += part

        if not early:
            send(executions)
        o.filled = share_count(o.filled + shares)
        o.value += shares * price
        o.last_price = price
        if o.remaining <= 0:
            o.status = "Filled"
            o.completed_time = time.strftime("%Y%m%d %H:%M:%S")
            self._send_open_order(o)   # TWS reports the order's commission with it
        if not (o.status == "Filled" and self.fills["openOrderOnly"]):
            self._send_status(o)
        if early:
            # TWS may announce the fill before its execution reaches the client
            o.filled, o.value = share_count(o.filled - shares), o.value - shares * price
            send(executions)
            o.filled, o.value = share_count(o.filled + shares), o.value + shares * price
        if late:
            # TWS can report the allocations only once the order is done
            self.later(self.fills["delayMs"] / 1000.0, self._send_late_allocations, o, late,
                       price, share_count(o.filled - shares))

    def _send_late_allocations(self, o, allocations, price, before):
        for acct, part in allocations:
            self._execute(o, acct, part, price, before=before)
            before = share_count(before + part)

    def _commission(self, shares):
        return round(max(self.fills["minCommission"], shares * self.fills["commissionPerShare"]),
                     2)

    def _execute(self, o, acct, shares, price, before=None, commission=None, book=True):
        """One execution of `shares` on `acct`; `before`: the shares the order had filled before
        it (its cumulative quantity follows), `commission`: what TWS charges for it (the
        scenario's rate when None; a given one is not charged again), `book`: the position
        moves."""
        o.exec_seq += 1
        exec_id = "0000e0d5.%08x.%02d.01" % (o.perm_id & 0xffffffff, o.exec_seq)
        if commission is None:
            commission = self._commission(shares)
            o.commission = (o.commission or 0.0) + commission
        log("fill of order %d: %s %g %s at %.2f for %s (%s, commission %.2f)", o.order_id,
            o.action, shares, o.symbol, price, acct, exec_id, commission)
        before = o.filled if before is None else before
        cum = share_count(before + shares)
        counted = min(before, o.filled)
        avg = (o.avg_price * counted + (before - counted + shares) * price) / cum
        execution = self._exec_values(o, acct, exec_id, shares, price, cum, avg)
        report = {"commissionReport.execId": exec_id, "commissionReport.commission": commission,
                  "commissionReport.currency": "USD"}
        f = self.fills
        lose = int(f["loseExecutionEvery"] or 0)
        if lose and o.exec_seq % lose == 0:
            # lost on the way to the client; the broker's own list may still hold it
            log("execution %s not sent%s", exec_id,
                "" if f["forgetLostExecutions"] else " (kept for reqExecutions)")
            if not f["forgetLostExecutions"]:
                self._hold(execution, report)
            if book:
                self._book_position(acct, o.symbol, shares if o.action == "BUY" else -shares,
                                    price)
            return
        every = int(f["correctionEvery"] or 0)
        corrected = None
        if every and o.exec_seq % every == 0:
            corrected = self._exec_values(o, acct, exec_id[:-2] + "02", shares, price, cum, avg)
        if corrected is not None and f["dropBeforeCorrection"]:
            log("connection dropped before execution %s was sent; its correction %s takes its "
                "place", exec_id, corrected["execution.execId"])
            self._hold(execution, report)
            self._hold(execution=corrected)
            self.close_connection()
            self._book_position(acct, o.symbol, shares if o.action == "BUY" else -shares, price)
            return
        steps = (["commission", "execution"] if self._chance(f["commissionFirst"])
                 else ["execution", "commission"])
        if corrected is not None:
            if self._chance(f["correctionBeforeCommission"]):
                steps.insert(steps.index("execution") + 1, "correction")
            else:
                steps.append("correction")
            if f["correctionCommission"]:
                steps.append("correctionCommission")
        for step in steps:
            if step == "execution":
                self._send_execution(execution)
            elif step == "commission":
                self._send_commission(report, repeat=f["repeatCommission"])
            elif step == "correction":
                log("correction of execution %s: %s", exec_id, corrected["execution.execId"])
                self._send_execution(corrected)
            else:
                self._send_commission(dict(report, **{
                    "commissionReport.execId": corrected["execution.execId"],
                    "commissionReport.commission": round(commission + 0.01, 2)}),
                    repeat=f["repeatCommission"])
        if book:
            self._book_position(acct, o.symbol, shares if o.action == "BUY" else -shares, price)

    def _chance(self, setting):
        """A fill setting that is true, false, or the chance (0 to 1) of true each time."""
        if isinstance(setting, bool):
            return setting
        return self.rng.random() < float(setting)

    # The broker keeps the day's executions with their commissions and gives them out again on
    # reqExecutions. A correction ("....01" -> "....02") takes the place of what it corrects, as
    # in TWS's own execution list.
    @staticmethod
    def _exec_key(exec_id):
        return exec_id[:-2] if len(exec_id) >= 2 else exec_id

    def _hold(self, execution=None, report=None):
        some = execution or report
        key = self._exec_key(some.get("execution.execId") or some["commissionReport.execId"])
        held = self.executions.setdefault(key, {"execution": None, "report": None})
        if execution is not None:
            held["execution"] = dict(execution)
        if report is not None:
            held["report"] = dict(report)

    def _send_execution(self, execution):
        self._hold(execution=execution)
        self.send("execDetails", execution)

    def _send_commission(self, report, repeat=False):
        self._hold(report=report)
        self.send("commissionReport", report)
        if repeat:
            self.send("commissionReport", report)

    def _req_reqExecutions(self, req):
        req_id = req.int("reqId")
        conn = self.conn.index if self.conn else None
        first = self.executions_requested_on != conn
        self.executions_requested_on = conn
        how = self.fills["downloadExecutionRequest" if first else "laterExecutionRequests"]
        if how == "error":
            log("reqExecutions %d: refused", req_id)
            self.send_error(req_id, 322, TEXT[322])
            return
        if not first and how == "ignore":
            log("reqExecutions %d: left unanswered", req_id)
            return
        want = {"execution.acctNumber": req.get("filter.acctCode"),
                "contract.symbol": req.get("filter.symbol"),
                "contract.secType": req.get("filter.secType"),
                "execution.side": {"BUY": "BOT", "SELL": "SLD"}.get(req.get("filter.side"),
                                                                    req.get("filter.side"))}
        sent = 0
        for held in self.executions.values():
            execution = held["execution"]
            if execution is None:
                continue
            if any(v and str(execution.get(k, "")) != v for k, v in want.items()):
                continue
            self.send("execDetails", dict(execution, reqId=req_id))
            if held["report"] is not None:
                self.send("commissionReport", held["report"])
            sent += 1
        log("reqExecutions %d: %d execution(s)", req_id, sent)
        self.send("execDetailsEnd", reqId=req_id)

    def _exec_values(self, o, acct, exec_id, shares, price, cum, avg):
        info = self.symbols[o.symbol]
        return {"reqId": -1, "execution.orderId": o.order_id, "contract.conId": info["conId"],
                "contract.symbol": o.symbol, "contract.secType": "STK",
                "contract.exchange": "SMART", "contract.currency": "USD",
                "contract.localSymbol": o.symbol, "contract.tradingClass": o.symbol,
                "execution.execId": exec_id,
                "execution.time": time.strftime("%Y%m%d  %H:%M:%S"),
                "execution.acctNumber": acct, "execution.exchange": info["primary"] or "ISLAND",
                "execution.side": "BOT" if o.action == "BUY" else "SLD",
                "execution.shares": float(shares), "execution.price": price,
                "execution.permId": o.perm_id, "execution.clientId": 0,
                "execution.orderRef": o.order_ref,
                "execution.cumQty": float(cum), "execution.avgPrice": round(avg, 6)}

    def _book_position(self, acct, sym, delta, price):
        qty, cost = self.positions.get((acct, sym), [0.0, 0.0])
        new = share_count(qty + delta)
        if new == 0:
            cost = 0.0
        elif qty == 0 or (qty > 0) != (new > 0):
            cost = price
        elif abs(new) > abs(qty):
            cost = (qty * cost + delta * price) / new
        self.positions[(acct, sym)] = [new, cost]
        self._send_position(acct, sym, new, cost)
        v = self.values.get(acct)
        if v is not None:
            try:
                v["TotalCashBalance"] = "%.2f" % (float(v["TotalCashBalance"]) - delta * price)
            except ValueError:
                pass

    def _order_values(self, o):
        info = self.symbols.get(o.symbol, {"conId": 0})
        lmt = o.lmt if (o.order_type == "LMT" and o.lmt is not None) else 0.0
        return {"orderId": o.order_id, "contract.conId": info["conId"],
                "contract.symbol": o.symbol, "contract.secType": "STK",
                "contract.exchange": o.exchange, "contract.currency": o.currency,
                "contract.localSymbol": o.symbol, "contract.tradingClass": o.symbol,
                "order.action": o.action, "order.totalQuantity": o.quantity,
                "order.orderType": o.order_type, "order.lmtPrice": lmt, "order.tif": o.tif,
                "order.account": o.account, "order.faProfile": o.fa_profile,
                "order.orderRef": o.order_ref,
                "order.permId": o.perm_id, "orderState.status": o.status,
                "order.filledQuantity": o.filled,
                "orderState.commission": (round(o.commission, 2) if o.commission is not None
                                          else codec.DBL_MAX),
                "orderState.commissionCurrency": "USD" if o.commission is not None else ""}

    def _send_open_order(self, o):
        self.send("openOrder", self._order_values(o))

    def _send_completed_order(self, o):
        v = self._order_values(o)
        v["orderState.completedTime"] = o.completed_time
        v["orderState.completedStatus"] = ("Filled Size: %g" % o.filled if o.status == "Filled"
                                           else o.status)
        self.send("completedOrder", v)

    def _send_status(self, o):
        self.send("orderStatus", orderId=o.order_id, status=o.status, filled=o.filled,
                  remaining=o.remaining, avgFillPrice=round(o.avg_price, 6), permId=o.perm_id,
                  parentId=0, lastFillPrice=o.last_price, clientId=0, whyHeld="",
                  mktCapPrice=0.0)

    # market data -----------------------------------------------------------

    def _req_reqMktData(self, req):
        tid, sym = req.int("tickerId"), req.get("contract.symbol")
        if sym not in self.symbols:
            log("reqMktData %d: unknown symbol %s", tid, sym)
            return self.send_error(tid, 200, TEXT[200])
        delayed = self.market_data_type in (3, 4) and not self.live_data
        log("reqMktData %d: %s (%s)", tid, sym, "delayed" if delayed else "live")
        self.subscriptions[tid] = sym
        self.send("tickReqParams", tickerId=tid, minTick=0.01, bboExchange="9c0001",
                  snapshotPermissions=3)
        if delayed:
            self.send("marketDataType", reqId=tid, marketDataType=3)
        self._ticks(self.conn.index, tid, first=True)

    def _req_cancelMktData(self, req):
        tid = req.int("tickerId")
        log("cancelMktData %d", tid)
        self.subscriptions.pop(tid, None)

    def _ticks(self, conn_index, tid, first=False):
        if not self._live(conn_index) or tid not in self.subscriptions:
            return
        sym = self.subscriptions[tid]
        s = self.symbols[sym]
        delayed = self.market_data_type in (3, 4) and not self.live_data
        if not first:
            step = self.rng.choice((-2, -1, -1, 0, 1, 1, 2)) * 0.01
            s["last"] = max(0.05, round(s["last"] + step, 2))
            spread = self.rng.choice((1, 1, 2, 3)) * 0.01
            s["bid"] = round(s["last"] - spread / 2, 2)
            s["ask"] = round(max(s["bid"] + 0.01, s["last"] + spread / 2), 2)
        bid_t, ask_t, bsz_t, asz_t, ts_t = (66, 67, 69, 70, 88) if delayed else (1, 2, 0, 3, 45)
        size = lambda: float(self.rng.randint(1, 40) * 100)  # noqa: E731
        bid = -1.0 if s.get("noBid") else s["bid"]
        ask = -1.0 if s.get("noAsk") else s["ask"]
        self.send("tickPrice", tickerId=tid, field=bid_t, price=bid, size=size(), attrMask=0)
        self.send("tickSize", tickerId=tid, field=bsz_t, size=size())
        self.send("tickPrice", tickerId=tid, field=ask_t, price=ask, size=size(), attrMask=0)
        self.send("tickSize", tickerId=tid, field=asz_t, size=size())
        if first or self.rng.random() < 0.2:
            self.send("tickString", tickerId=tid, tickType=ts_t, value=str(int(time.time())))
        self._check_working_orders(sym)
        if self.tick_interval > 0:
            self.later(self.tick_interval * self.rng.uniform(0.5, 1.5), self._ticks,
                       conn_index, tid)

    # allocation profiles ---------------------------------------------------

    def _req_requestFA(self, req):
        if not self.advisor:
            return self.send_error(-1, 321, "Error processing request:-'wa' : cause - FA data "
                                   "operations ignored for non FA customers.")
        if self.refuse_profiles:
            return self.send_error(-1, 321, TEXT["profiles"])
        kind = req.int("faDataType")
        if kind != 2:
            return self.send_error(-1, 321, "Error processing request: only allocation "
                                   "profiles (2) are kept here")
        # The document of the last replacement as it was sent, while nothing changed since.
        xml = self.profiles_xml or profiles_to_xml(self.profiles, self.profile_types)
        self.send("receiveFA", faDataType=2, cxml=xml)

    def _req_replaceFA(self, req):
        # The request id exists from server version 157, as does the confirmation; an older
        # server's refusal names no request.
        has_end = self.version() >= 157
        req_id = req.int("reqId") if has_end else -1
        if not self.advisor:
            return self.send_error(req_id, 321, "Error processing request:-'wa' : cause - FA "
                                   "data operations ignored for non FA customers.")
        if self.refuse_profiles:
            log("replaceFA %d refused: profiles are merged into groups", req_id)
            return self.send_error(req_id, 321, TEXT["profiles"])
        if self.refuse_replacements:
            log("replaceFA %d refused: read-only mode", req_id)
            return self.send_error(req_id, 321, TEXT[321])
        try:
            profiles, types = profiles_from_xml(req.get("cxml"), with_types=True)
        except ValueError as e:
            log("replaceFA %d refused: %s", req_id, e)
            return self.send_error(req_id, 321, "Error processing request: %s" % e)
        log("replaceFA %d: profiles %s", req_id, ", ".join(
            "%s(%s)" % (n, " ".join("%s=%g" % e for e in v)) for n, v in profiles.items()))
        # TWS takes the set it is given; a profile made by hand that it lacks is gone.
        for name in sorted(self.hand_made):
            if name not in profiles:
                log("replaceFA %d: the profile %s made by hand is gone", req_id, name)
                self.lost_profiles.append(name)
            elif (sorted(profiles[name]) != sorted(self.profiles.get(name, []))
                  or types.get(name) != self.profile_types.get(name)):
                log("replaceFA %d: the profile %s made by hand is changed", req_id, name)
                self.lost_profiles.append(name)
        if self.silent_profiles and not has_end:
            # taken, but not showing yet in the profiles read back
            self.held_profiles = (profiles, types, req.get("cxml"))
            return
        self._apply_profiles(profiles, types, req.get("cxml"))
        if has_end and not self.silent_profiles:
            self.send("replaceFAEnd", reqId=req_id, text="")

    def _apply_profiles(self, profiles, types, xml):
        self.held_profiles = None
        self.profiles_xml = xml
        self.hand_made &= set(n for n in profiles if profiles[n] == self.profiles.get(n))
        self.profiles = profiles
        self.profile_types = types

    def _set_hand_made(self, name, entries):
        entries = dict(entries)
        self.profile_types[name] = int(entries.pop("type", 3))
        self.profiles[name] = [(a, float(q)) for a, q in entries.items()]
        self.hand_made.add(name)
        self.profiles_xml = None

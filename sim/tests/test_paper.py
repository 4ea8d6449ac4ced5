"""The paper broker's behaviour, seen from a client speaking the wire protocol."""

import os
import tempfile
import threading
import time
import unittest

from sim import codec, paper
from sim.tests.client import Client

ERR, OPEN_ORDER, ORDER_STATUS, EXEC, COMMISSION, POSITION = "4", "5", "3", "11", "59", "61"


def scenario(**overrides):
    sc = paper.load_scenario()
    sc["fills"] = dict(sc["fills"], delayMs=10)
    sc["tickIntervalMs"] = 50
    sc["connectNotices"] = []
    sc.update(overrides)
    return sc


def place(c, oid, symbol="SPY", action="BUY", qty=10, order_type="MKT", lmt=None,
          account="U1234567", profile=""):
    c.send("placeOrder", {"orderId": oid, "contract.conId": 0, "contract.symbol": symbol,
                          "contract.secType": "STK", "contract.exchange": "SMART",
                          "contract.primaryExchange": "ARCA", "contract.currency": "USD",
                          "order.action": action, "order.totalQuantity": qty,
                          "order.orderType": order_type, "order.lmtPrice": lmt,
                          "order.account": account, "order.faProfile": profile})


def by_id(frames, msg_id):
    return [f for f in frames if f[0] == msg_id]


def quiet_frames(c, seconds=0.6):
    """The frames that come until the client has had nothing for `seconds`."""
    got = []
    while True:
        try:
            f = c.next_frame(seconds)
        except AssertionError:
            return got
        if f is None:
            return got
        got.append(f)


def kinds(frames):
    """Executions and commissions by the ends of their ids, Filled reports as OO and OS."""
    out = []
    for f in frames:
        if f[0] == EXEC:
            out.append("E" + f[14][-5:])
        elif f[0] == COMMISSION:
            out.append("C" + f[2][-5:])
        elif f[0] in (OPEN_ORDER, ORDER_STATUS) and "Filled" in f:
            out.append("OO" if f[0] == OPEN_ORDER else "OS")
    return out


class Broker:
    def __init__(self, test, **overrides):
        self.broker = paper.PaperBroker(scenario(**overrides)).start()
        test.addCleanup(self.broker.stop)
        self.c = Client(self.broker.port)
        test.addCleanup(self.c.close)


class StartupAndOrders(unittest.TestCase):
    def test_startup_download(self):
        c = Broker(self).c
        c.send("startApi", clientId=0, optionalCapabilities="", version=2)
        hello = [c.next_frame(), c.next_frame()]
        self.assertIn(["9", "1", "901"], hello)   # above the scenario's working order 900
        self.assertIn(["15", "1", "U1234567"], hello)
        c.send("reqPositions")
        frames = c.collect_until(62)
        self.assertEqual([(f[2], f[4], f[-2]) for f in by_id(frames, POSITION)],
                         [("U1234567", "SPY", "100"), ("U1234567", "QQQ", "20")])
        c.send("reqAllOpenOrders")
        frames = c.collect_until(53)
        self.assertEqual([f[0] for f in frames], [OPEN_ORDER, ORDER_STATUS, "53"])
        self.assertEqual(frames[0][1], "900")
        c.send("reqAccountUpdatesMulti", reqId=902, account="U1234567", modelCode="",
               ledgerAndNLV=False)
        frames = c.collect_until(74)
        self.assertEqual([(f[5], f[6]) for f in frames[:-1]],
                         [("TotalCashBalance", "58843.75"), ("NetLiquidation", "100000.00"),
                          ("UnrealizedPnL", "1425.50")])
        self.assertEqual(frames[-1], ["74", "1", "902"])
        c.send("reqCompletedOrders", apiOnly=False)
        self.assertEqual(c.collect_until(102), [["102"]])

    def test_market_order_fills_in_parts_with_commissions(self):
        for commission_first in (False, True):
            with self.subTest(commission_first=commission_first):
                c = Broker(self, fills={"parts": 2, "delayMs": 10,
                                        "commissionFirst": commission_first}).c
                place(c, 5, qty=11)
                frames = c.collect_until(3, f2="Filled")
                statuses = [f[2] for f in by_id(frames, ORDER_STATUS)]
                self.assertEqual(statuses[:2], ["PreSubmitted", "Submitted"])
                self.assertEqual(statuses[-1], "Filled")
                execs = by_id(frames, EXEC)
                self.assertEqual([float(e[19]) for e in execs], [5.0, 6.0])
                self.assertEqual([e[16] for e in execs], ["U1234567"] * 2)
                comm_ids = [f[2] for f in by_id(frames, COMMISSION)]
                self.assertEqual(comm_ids, [e[14] for e in execs])
                order = [f[0] for f in frames if f[0] in (EXEC, COMMISSION)]
                self.assertEqual(order[0], COMMISSION if commission_first else EXEC)
                final = by_id(frames, ORDER_STATUS)[-1]
                self.assertEqual((final[3], final[4]), ("11", "0"))
                self.assertEqual(by_id(frames, POSITION)[-1][-2], "111")  # 100 held + 11

    def test_fractional_fills_and_positions(self):
        c = Broker(self, fills={"shares": [0.5], "delayMs": 10},
                   positions=[{"account": "U1234567", "symbol": "SPY", "quantity": 2.7,
                               "avgCost": 400.0}]).c
        c.send("reqPositions")
        frames = c.collect_until(62)
        self.assertEqual([f[-2] for f in by_id(frames, POSITION)], ["2.7"])
        place(c, 5, action="SELL", qty=2)
        frames = c.collect_until(3, f2="Filled")
        self.assertEqual([e[19] for e in by_id(frames, EXEC)], ["0.5", "1.5"])
        self.assertEqual([(f[3], f[4]) for f in by_id(frames, ORDER_STATUS)][-2:],
                         [("0.5", "1.5"), ("2", "0")])
        # 2.7 - 0.5 - 1.5 as TWS's decimals give it
        self.assertEqual([f[-2] for f in by_id(frames, POSITION)], ["2.2", "0.7"])

    def test_limit_order_works_until_cancelled_or_changed(self):
        b = Broker(self)
        c = b.c
        place(c, 6, order_type="LMT", lmt=300.0)      # far below the market: stays working
        frames = c.collect_until(3, f2="Submitted")
        self.assertEqual(by_id(frames, OPEN_ORDER)[-1][16], "300")
        c.send("cancelOrder", orderId=6)
        frames = c.collect_until(4)
        self.assertEqual(by_id(frames, ORDER_STATUS)[-1][2], "Cancelled")
        self.assertEqual(frames[-1][2:4], ["6", "202"])
        c.send("cancelOrder", orderId=6)
        self.assertEqual(c.collect_until(4)[-1][3], "10147")

        place(c, 7, order_type="LMT", lmt=300.0)
        c.collect_until(3, f2="Submitted")
        place(c, 7, order_type="LMT", lmt=500.0, qty=4)   # a change that makes it marketable
        frames = c.collect_until(3, f2="Filled")
        self.assertEqual(by_id(frames, ORDER_STATUS)[-1][3], "4")

    def test_refusals(self):
        cases = [
            ({}, dict(account="U999"), "201"),
            ({}, dict(symbol="NOPE"), "200"),
            ({"readOnly": True}, {}, "321"),
            ({}, dict(profile="BUY_SPY"), "201"),
        ]
        for overrides, order, code in cases:
            with self.subTest(code=code, order=order):
                c = Broker(self, **overrides).c
                place(c, 8, **order)
                f = c.collect_until(4)[-1]
                self.assertEqual(f[2:4], ["8", code])

    def test_refused_change_keeps_the_order(self):
        c = Broker(self, refuseChanges=True).c
        place(c, 9, order_type="LMT", lmt=300.0)
        c.collect_until(3, f2="Submitted")
        place(c, 9, order_type="LMT", lmt=301.0)
        self.assertEqual(c.collect_until(4)[-1][2:4], ["9", "329"])

    def test_change_refused_with_a_code_or_off_the_price_increment(self):
        for overrides, price, code in [({"refuseChanges": 105}, 301.0, "105"),
                                       ({}, 301.005, "110")]:
            with self.subTest(code=code):
                b = Broker(self, **overrides)
                place(b.c, 9, order_type="LMT", lmt=300.0)
                b.c.collect_until(3, f2="Submitted")
                place(b.c, 9, order_type="LMT", lmt=price)
                self.assertEqual(b.c.collect_until(4)[-1][2:4], ["9", code])
                self.assertEqual((b.broker.orders[9].lmt, b.broker.orders[9].status),
                                 (300.0, "Submitted"))

    def test_notices_about_an_accepted_order(self):
        c = Broker(self, orderNotices=[10311, 10349]).c
        place(c, 13, order_type="LMT", lmt=300.0)
        frames = c.collect_until(3, f2="Submitted")
        kinds = [(f[0], f[3] if f[0] == ERR else "") for f in frames]
        self.assertEqual(kinds[:4], [(OPEN_ORDER, ""), (ORDER_STATUS, ""), (ERR, "10311"),
                                     (ERR, "10349")])
        self.assertEqual(by_id(frames, ERR)[-1][4],
                         "Order TIF was set to DAY based on order preset.")

    def test_tws_ends_a_working_order_itself(self):
        for status in ("ApiCancelled", "Inactive"):
            with self.subTest(status=status):
                b = Broker(self)
                place(b.c, 14, order_type="LMT", lmt=300.0)
                b.c.collect_until(3, f2="Submitted")
                self.assertEqual(b.broker.control("status 14 " + status), "ok")
                frames = b.c.collect_until(3, f2=status)
                self.assertEqual(by_id(frames, OPEN_ORDER)[-1][1], "14")
                b.broker.set_price("SPY", 299.0)   # no longer working: it does not fill
                self.assertEqual(b.broker.orders[14].filled, 0)
                self.assertNotEqual(b.broker.control("status 14 Inactive"), "ok")

    def test_a_fill_while_away_comes_during_the_next_download(self):
        b = Broker(self, fills={"delayMs": 10, "awayFillsInDownload": True})
        place(b.c, 22, qty=10, order_type="LMT", lmt=300.0)
        b.c.collect_until(3, f2="Submitted")
        b.broker.close_connection()
        b.broker.wait_disconnected()
        b.broker.set_price("SPY", 299.0)
        time.sleep(0.1)
        self.assertEqual(b.broker.orders[22].status, "Submitted")
        c = Client(b.broker.port)
        self.addCleanup(c.close)
        c.send("reqAllOpenOrders")
        frames = c.collect_until(53)
        self.assertEqual([f[0] for f in frames[:2]], [OPEN_ORDER, ORDER_STATUS])
        self.assertEqual(frames[1][2], "Submitted")
        self.assertIn(EXEC, [f[0] for f in frames])
        self.assertEqual(by_id(frames, ORDER_STATUS)[-1][2], "Filled")

    def test_correction_changes_only_the_last_two_characters(self):
        c = Broker(self, fills={"parts": 1, "delayMs": 10, "correctionEvery": 1}).c
        place(c, 10)
        execs = by_id(c.collect_until(3, f2="Filled"), EXEC)
        self.assertEqual(len(execs), 2)
        self.assertEqual(execs[0][14][:-2], execs[1][14][:-2])
        self.assertEqual((execs[0][14][-2:], execs[1][14][-2:]), ("01", "02"))

    def test_executions_are_given_out_again_on_request(self):
        # One execution corrected, the other not: the list holds the correction in place of
        # what it corrects, each with the commission the broker holds for it.
        c = Broker(self, fills={"parts": 2, "delayMs": 10, "correctionEvery": 2}).c
        place(c, 11, qty=10)
        live = by_id(c.collect_until(3, f2="Filled"), EXEC)
        self.assertEqual(len(live), 3)
        place(c, 12, symbol="QQQ", qty=3)
        c.collect_until(3, f2="Filled")
        c.send("reqExecutions", {"reqId": 9004, "filter.clientId": 0, "filter.symbol": "SPY"},
               version=3)
        frames = c.collect_until(55)
        self.assertEqual(frames[-1], ["55", "1", "9004"])
        execs = by_id(frames, EXEC)
        self.assertEqual([e[14] for e in execs], [live[0][14], live[2][14]])
        self.assertEqual({e[1] for e in execs}, {"9004"})
        self.assertEqual([f[2] for f in by_id(frames, COMMISSION)], [live[0][14], live[1][14]])

    def test_an_order_fills_while_no_client_is_connected(self):
        # The book outlives the connection: a client that comes back gets the fill from the
        # executions and the order from the completed orders, tied to it by the perm id.
        b = Broker(self)
        place(b.c, 21, qty=10, order_type="LMT", lmt=300.0)
        b.c.collect_until(3, f2="Submitted")
        b.broker.close_connection()
        b.broker.wait_disconnected()
        b.broker.set_price("SPY", 299.0)
        deadline = time.monotonic() + 5
        while b.broker.orders[21].status != "Filled" and time.monotonic() < deadline:
            time.sleep(0.01)
        perm_id = str(b.broker.orders[21].perm_id)
        c = Client(b.broker.port)
        self.addCleanup(c.close)
        c.send("reqExecutions", {"reqId": 77, "filter.clientId": 0}, version=3)
        frames = c.collect_until(55)
        execs = by_id(frames, EXEC)
        self.assertTrue(execs)
        self.assertEqual({(e[1], e[2]) for e in execs}, {("77", "21")})
        self.assertEqual(len(by_id(frames, COMMISSION)), len(execs))
        c.send("reqAllOpenOrders")
        self.assertNotIn("21", [f[1] for f in by_id(c.collect_until(53), OPEN_ORDER)])
        c.send("reqCompletedOrders", apiOnly=False)
        completed = by_id(c.collect_until(102), "101")
        self.assertEqual([perm_id in f for f in completed], [True])

    def test_orderings_that_tws_can_produce(self):
        cases = [
            ({}, ["E01.01", "C01.01", "OO", "OS"]),
            ({"statusBeforeLastExecution": True}, ["OO", "OS", "E01.01", "C01.01"]),
            ({"openOrderOnly": True}, ["E01.01", "C01.01", "OO"]),
            ({"repeatCommission": True}, ["E01.01", "C01.01", "C01.01", "OO", "OS"]),
            ({"correctionEvery": 1, "correctionCommission": True},
             ["E01.01", "C01.01", "E01.02", "C01.02", "OO", "OS"]),
            ({"correctionEvery": 1, "correctionBeforeCommission": True},
             ["E01.01", "E01.02", "C01.01", "OO", "OS"]),
            ({"loseExecutionEvery": 1}, ["OO", "OS"]),
        ]
        for fills, want in cases:
            with self.subTest(fills=fills):
                c = Broker(self, fills=dict({"parts": 1, "delayMs": 10}, **fills)).c
                place(c, 20)
                self.assertEqual(kinds(quiet_frames(c)), want)

    def test_an_order_entered_in_tws_that_fills_at_once_sends_its_fill_first(self):
        for commission_first, want in ((False, ["E01.01", "C01.01", "OO", "OS"]),
                                       (True, ["C01.01", "E01.01", "OO", "OS"])):
            with self.subTest(commission_first=commission_first):
                b = Broker(self, fills={"parts": 1, "delayMs": 10,
                                        "commissionFirst": commission_first})
                b.c.send("startApi", clientId=0, optionalCapabilities="", version=2)
                b.c.collect_until(15)
                oid = b.broker.enter_tws_order("U1234567", "BUY", 10, "SPY")
                self.assertGreaterEqual(oid, 900000)
                frames = quiet_frames(b.c)
                self.assertEqual(kinds(frames), want)
                self.assertEqual({f[1] for f in frames if f[0] in (OPEN_ORDER, ORDER_STATUS)},
                                 {str(oid)})
                # One that cannot fill is only reported, and works like any other.
                far = b.broker.enter_tws_order("U1234567", "BUY", 5, "SPY", lmt=1.0)
                self.assertEqual([f[0] for f in quiet_frames(b.c)], [OPEN_ORDER, ORDER_STATUS])
                self.assertEqual(b.broker.orders[far].status, "Submitted")

    def test_a_drop_before_a_correction_leaves_only_the_correction_in_the_list(self):
        b = Broker(self, fills={"parts": 1, "delayMs": 10, "correctionEvery": 1,
                                "dropBeforeCorrection": True})
        place(b.c, 23)
        self.assertTrue(b.broker.wait_disconnected())
        c = Client(b.broker.port)
        self.addCleanup(c.close)
        c.send("reqExecutions", {"reqId": 51, "filter.clientId": 0}, version=3)
        frames = c.collect_until(55)
        self.assertEqual([e[14][-5:] for e in by_id(frames, EXEC)], ["01.02"])
        self.assertEqual([f[2][-5:] for f in by_id(frames, COMMISSION)], ["01.01"])
        self.assertEqual(b.broker.orders[23].status, "Filled")

    def test_executions_lost_on_the_way_are_given_out_on_request(self):
        for forget, want in ((False, 1), (True, 0)):
            with self.subTest(forget=forget):
                c = Broker(self, fills={"parts": 1, "delayMs": 10, "loseExecutionEvery": 1,
                                        "forgetLostExecutions": forget}).c
                place(c, 21)
                c.collect_until(3, f2="Filled")
                c.send("reqExecutions", {"reqId": 50, "filter.clientId": 0}, version=3)
                frames = c.collect_until(55)
                self.assertEqual(len(by_id(frames, EXEC)), want)
                self.assertEqual(len(by_id(frames, COMMISSION)), want)

    def test_cancel_refused_on_a_filled_order_or_by_choice(self):
        c = Broker(self).c
        place(c, 22, qty=3)
        c.collect_until(3, f2="Filled")
        c.send("cancelOrder", orderId=22)
        self.assertEqual(c.collect_until(4)[-1][2:4], ["22", "161"])

        c = Broker(self, refuseCancels=True).c
        place(c, 23, order_type="LMT", lmt=300.0)
        c.collect_until(3, f2="Submitted")
        c.send("cancelOrder", orderId=23)
        frames = c.collect_until(4)
        self.assertEqual(frames[-1][2:4], ["23", "161"])
        self.assertEqual(by_id(frames, ORDER_STATUS), [])


class MarketData(unittest.TestCase):
    def test_live_or_delayed_ticks(self):
        for live, data_type, expected in [(False, 3, ("66", "67")), (True, 3, ("1", "2")),
                                          (False, 1, ("1", "2"))]:
            with self.subTest(live=live, data_type=data_type):
                c = Broker(self, liveData=live).c
                c.send("reqMarketDataType", marketDataType=data_type)
                c.send("reqMktData", {"tickerId": 11, "contract.symbol": "SPY",
                                      "contract.secType": "STK", "contract.exchange": "SMART",
                                      "contract.currency": "USD"}, version=11)
                frames = c.collect_until(1, f3=expected[1])
                frames += c.collect_until(1, f3=expected[1])   # a second round of the walk
                prices = [f for f in frames if f[0] == "1"]
                self.assertEqual({f[3] for f in prices}, set(expected))
                self.assertTrue(all(f[2] == "11" for f in prices))
                bids = [float(f[4]) for f in prices if f[3] == expected[0]]
                asks = [float(f[4]) for f in prices if f[3] == expected[1]]
                self.assertTrue(all(a > b for a, b in zip(asks, bids)))
                self.assertTrue(any(f[0] == "2" for f in frames))   # sizes in between
                c.send("cancelMktData", tickerId=11, version=2)

    def test_no_price_is_ticked_as_minus_one(self):
        sc = scenario(liveData=True)
        sc["symbols"] = dict(sc["symbols"])
        sc["symbols"]["SPY"] = dict(sc["symbols"]["SPY"], noBid=True)
        c = Broker(self, **sc).c
        c.send("reqMktData", {"tickerId": 11, "contract.symbol": "SPY",
                              "contract.secType": "STK", "contract.exchange": "SMART",
                              "contract.currency": "USD"}, version=11)
        prices = by_id(c.collect_until(1, f3="2"), "1")
        self.assertEqual([(f[3], f[4] == "-1") for f in prices], [("1", True), ("2", False)])

    def test_account_value_sent_to_the_subscription(self):
        b = Broker(self)
        b.c.send("reqAccountUpdatesMulti", reqId=902, account="U1234567", modelCode="",
                 ledgerAndNLV=False)
        b.c.collect_until(74)
        self.assertEqual(b.broker.control("value U1234567 NetLiquidation 1e5x"), "ok")
        f = b.c.collect_until(73)[-1]
        self.assertEqual((f[2], f[3], f[5], f[6]), ("902", "U1234567", "NetLiquidation", "1e5x"))

    def test_flood_in_one_burst_or_at_a_rate(self):
        times_file = os.path.join(tempfile.mkdtemp(), "times")
        self.addCleanup(lambda: os.path.exists(times_file) and os.remove(times_file))
        for count, rate in [(2500, 0), (40, 2000)]:
            with self.subTest(rate=rate):
                if os.path.exists(times_file):
                    os.remove(times_file)
                b = Broker(self, liveData=True, tickIntervalMs=0)
                b.c.send("reqMktData", {"tickerId": 11, "contract.symbol": "SPY",
                                        "contract.secType": "STK", "contract.exchange": "SMART",
                                        "contract.currency": "USD"}, version=11)
                b.c.collect_until(1, f3="2")   # the first round of the subscription
                self.assertEqual(b.broker.control("flood %d %g %s" % (count, rate, times_file)),
                                 "flooding %d ticks on 11%s" % (count, " at 2000/s" if rate else ""))
                ticks = []
                while len(ticks) < count:   # the sizes and the time stamp of the first round
                    f = b.c.next_frame()
                    if f[0] == "1":
                        ticks.append(f)
                self.assertEqual({(f[2], f[3]) for f in ticks}, {("11", "1")})
                self.assertEqual([float(f[4]) for f in ticks],
                                 [paper.PaperBroker.flood_price(i) for i in range(count)])
                if not rate:
                    self.assertFalse(os.path.exists(times_file))
                else:
                    deadline = time.monotonic() + 5
                    while not os.path.exists(times_file) and time.monotonic() < deadline:
                        time.sleep(0.01)
                    with open(times_file) as f:
                        sent = [int(line) for line in f]
                    self.assertEqual(len(sent), count)
                    self.assertGreaterEqual(sent[-1] - sent[0], (count - 1) / rate * 1e9 * 0.9)
        self.assertEqual(Broker(self).broker.control("flood 10"), "no subscription to flood")

    def test_unknown_symbol(self):
        c = Broker(self).c
        c.send("reqMktData", {"tickerId": 12, "contract.symbol": "NOPE"}, version=11)
        self.assertEqual(c.collect_until(4)[-1][2:4], ["12", "200"])


PROFILES = """<?xml version="1.0" encoding="UTF-8"?>
<ListOfAllocationProfiles>
    <AllocationProfile>
        <name>BUY_SPY</name>
        <type>3</type>
        <ListOfAllocations varName="listOfAllocations">
            <Allocation>
                <acct>U1111111</acct>
                <amount>30.000000</amount>
            </Allocation>
            <Allocation>
                <acct>U2222222</acct>
                <amount>20</amount>
            </Allocation>
        </ListOfAllocations>
    </AllocationProfile>
</ListOfAllocationProfiles>"""


class Allocations(unittest.TestCase):
    def advisor(self, **overrides):
        sc = scenario(**overrides)
        sc.update({"advisor": "F1234567", "accounts": ["U1111111", "U2222222"],
                   "positions": [], "openOrders": []})
        sc.update(overrides)
        b = paper.PaperBroker(sc).start()
        self.addCleanup(b.stop)
        self.broker = b
        c = Client(b.port)
        self.addCleanup(c.close)
        c.send("replaceFA", faDataType=2, cxml=PROFILES, reqId=9003)
        self.assertEqual(c.collect_until(103)[-1], ["103", "9003", ""])
        return c

    def test_profiles_are_stored_and_returned(self):
        c = self.advisor()
        c.send("requestFA", faDataType=2)
        self.assertEqual(c.collect_until(16)[-1], ["16", "1", "2", PROFILES])

    def test_allocated_order_filled_per_client_or_on_the_advisor(self):
        for mode, accounts in [("perClient", [("U1111111", 30.0), ("U2222222", 20.0)]),
                               ("advisor", [("F1234567", 50.0)])]:
            with self.subTest(mode=mode):
                c = self.advisor(allocationFills=mode, fills={"parts": 1, "delayMs": 10})
                place(c, 20, qty=50, account="F1234567", profile="BUY_SPY")
                frames = c.collect_until(3, f2="Filled")
                self.assertEqual([(e[16], float(e[19])) for e in by_id(frames, EXEC)],
                                 accounts)
                self.assertEqual(by_id(frames, OPEN_ORDER)[0][34], "BUY_SPY")

    def test_allocations_in_several_executions_and_on_both_accounts(self):
        # PROFILES holds BUY_SPY: 30 and 20 shares.
        for mode, parts, executions in [
                ("perClient", 2, [("U1111111", 15.0), ("U1111111", 15.0), ("U2222222", 10.0),
                                  ("U2222222", 10.0)]),
                ("both", 1, [("F1234567", 50.0), ("U1111111", 30.0), ("U2222222", 20.0)])]:
            with self.subTest(mode=mode):
                c = self.advisor(allocationFills=mode,
                                 fills={"parts": 1, "delayMs": 10, "clientParts": parts})
                place(c, 20, qty=50, account="F1234567", profile="BUY_SPY")
                frames = c.collect_until(3, f2="Filled")
                self.assertEqual([(e[16], float(e[19])) for e in by_id(frames, EXEC)],
                                 executions)
                commissions = [float(f[3]) for f in by_id(frames, "59")]
                if mode == "both":
                    # The advisor's execution carries what the allocations are charged.
                    self.assertEqual(commissions[0], sum(commissions[1:]))

    def test_allocations_after_the_fill(self):
        c = self.advisor(allocationFills="both",
                         fills={"parts": 1, "delayMs": 10, "allocationsAfterFill": True})
        place(c, 20, qty=50, account="F1234567", profile="BUY_SPY")
        frames = c.collect_until(3, f2="Filled")
        self.assertEqual([e[16] for e in by_id(frames, EXEC)], ["F1234567"])
        frames = c.collect_until(EXEC, f16="U2222222")
        self.assertEqual([e[16] for e in by_id(frames, EXEC)], ["U1111111", "U2222222"])

    def test_a_replacement_is_checked_to_keep_the_profiles_made_by_hand(self):
        c = self.advisor(allocationProfiles={"Growth": {"type": 1, "U1111111": 60,
                                                        "U2222222": 40}})
        # The fixture's replacement left the scenario's profile out; TWS took it all the same.
        self.assertEqual(self.broker.lost_profiles, ["Growth"])
        self.assertNotIn("Growth", self.broker.profiles)
        self.broker.control("profile Income U1111111=5")
        c.send("requestFA", faDataType=2)
        held = c.collect_until(16)[-1][3]
        self.assertIn("<name>Income</name>", held)
        c.send("replaceFA", faDataType=2, cxml=held, reqId=9005)
        self.assertEqual(c.collect_until(103)[-1], ["103", "9005", ""])
        self.assertEqual(self.broker.lost_profiles, ["Growth"])

    def test_a_change_without_the_profile_is_noted(self):
        c = self.advisor(allocationFills="perClient")
        place(c, 20, qty=50, account="F1234567", profile="BUY_SPY", order_type="LMT", lmt=1.0)
        c.collect_until(3, f2="Submitted")
        self.broker.control("fill 20 10 1.0")
        frames = c.collect_until(3, f3="10")
        self.assertEqual([e[16] for e in by_id(frames, EXEC)], ["U1111111", "U2222222"])
        place(c, 20, qty=40, account="F1234567", order_type="LMT", lmt=1.0)
        c.collect_until(3)
        self.assertEqual(self.broker.changes_without_profile, [20])

    def test_refused_or_malformed_profiles_get_321_and_change_nothing(self):
        c = self.advisor()
        control_characters = PROFILES.replace("BUY_SPY", "BUY_\u0001SPY")
        for what, cxml, refuse in [("control character", control_characters, False),
                                   ("U+FFFE", PROFILES.replace("BUY_SPY", "BUY_\ufffe"), False),
                                   ("not closed", PROFILES[:-10], False),
                                   ("profiles merged into groups", PROFILES, True)]:
            with self.subTest(what):
                self.broker.control("profiles " + ("refuse" if refuse else "accept"))
                c.send("replaceFA", faDataType=2, cxml=cxml, reqId=9004)
                self.assertEqual(c.collect_until(4)[-1][2:4], ["9004", "321"])
        self.broker.control("profiles refuse")
        c.send("requestFA", faDataType=2)
        self.assertEqual(c.collect_until(4)[-1][3], "321")
        self.broker.control("profiles accept")
        c.send("requestFA", faDataType=2)
        self.assertEqual(c.collect_until(16)[-1], ["16", "1", "2", PROFILES])

    def test_fa_requests_from_a_plain_account_get_321(self):
        c = Broker(self).c
        c.send("requestFA", faDataType=2)
        self.assertEqual(c.collect_until(4)[-1][3], "321")


class Faults(unittest.TestCase):
    def test_pacing_violation_is_error_100_then_a_disconnect(self):
        b = Broker(self, maxMessageRate=50)
        c = b.c
        for _ in range(50):
            c.send("reqCurrentTime")
        answers = [c.next_frame() for _ in range(50)]
        self.assertEqual({f[0] for f in answers}, {"49"})     # at the limit: all answered
        c.send("reqCurrentTime")
        while True:
            f = c.next_frame()
            self.assertIsNotNone(f, "closed without error 100")
            if f[0] == ERR:
                break
        self.assertEqual(f[2:4], ["-1", "100"])
        self.assertIsNone(c.next_frame())
        self.assertEqual((b.broker.rate_exceeded, b.broker.peak_rate), (1, 51))

    def test_error_100_reaches_a_client_that_goes_on_sending(self):
        # The client goes on sending and reads late, through a small window: when the broker
        # hangs up, error 100 is still in its socket and requests keep arriving.
        positions = [{"account": "U1234567", "symbol": "S%03d" % i, "quantity": i + 1,
                      "avgCost": 10.0} for i in range(100)]
        b = paper.PaperBroker(scenario(maxMessageRate=50, positions=positions)).start()
        self.addCleanup(b.stop)
        c = Client(b.port, rcvbuf=4096)
        self.addCleanup(c.close)
        request = codec.frame(codec.request_fields("reqPositions", {}))
        done = threading.Event()

        def flood():
            for _ in range(20000):
                if done.is_set():
                    return
                try:
                    c.sock.sendall(request)
                except OSError:
                    return

        sender = threading.Thread(target=flood, daemon=True)
        sender.start()
        self.addCleanup(sender.join, 5)
        self.addCleanup(done.set)
        time.sleep(0.5)
        frames = []
        while True:
            f = c.next_frame()
            if f is None:
                break
            frames.append(f)
        self.assertEqual(len(by_id(frames, "62")), 50)
        self.assertEqual(frames[-1][:4], [ERR, "2", "-1", "100"])

    def test_pacing_counts_requests_when_they_arrive(self):
        # Two bursts of 50, 1.1 s apart, kept to the limit; the broker is slow to answer the
        # first request, so the rest of the first burst is handled only 0.3 s later.
        b = Broker(self, maxMessageRate=50)
        c = b.c
        answer = b.broker._req_reqCurrentTime
        calls = []

        def slow_first(req):
            calls.append(req)
            if len(calls) == 1:
                time.sleep(0.3)
            answer(req)

        b.broker._req_reqCurrentTime = slow_first
        start = time.monotonic()
        for _ in range(50):
            c.send("reqCurrentTime")
        time.sleep(max(0.0, start + 1.1 - time.monotonic()))
        for _ in range(50):
            c.send("reqCurrentTime")
        answers = [c.next_frame() for _ in range(100)]
        self.assertEqual({f and f[0] for f in answers}, {"49"})  # None: the broker hung up
        self.assertEqual((b.broker.rate_exceeded, b.broker.peak_rate), (0, 50))

    def test_lost_connectivity_then_restored(self):
        b = Broker(self)
        b.broker.control("lost 50")
        self.assertEqual(b.c.collect_until(4)[-1][3], "1100")
        self.assertEqual(b.c.collect_until(4)[-1][3], "1102")
        b.broker.control("notice 2104")
        self.assertEqual(b.c.collect_until(4)[-1][2:5],
                         ["-1", "2104", "Market data farm connection is OK:usfarm"])
        b.broker.control("drop")
        self.assertIsNone(b.c.next_frame())

    def test_timeline_runs_per_connection(self):
        b = Broker(self, timeline=[{"at": 0.05, "do": "notice 2106"}, {"at": 0.1, "do": "drop"}])
        self.assertEqual(b.c.collect_until(4)[-1][3], "2106")
        self.assertIsNone(b.c.next_frame())


class Helpers(unittest.TestCase):
    def test_allocate_and_split(self):
        self.assertEqual(paper.allocate(50, [("A", 30), ("B", 20)]), [("A", 30), ("B", 20)])
        self.assertEqual(paper.allocate(10, [("A", 30), ("B", 20)]), [("A", 6), ("B", 4)])
        self.assertEqual(paper.allocate(7, [("A", 1), ("B", 1), ("C", 1)]),
                         [("A", 2), ("B", 2), ("C", 3)])
        self.assertEqual(paper.split_shares(11, 2), [5, 6])
        self.assertEqual(paper.split_shares(1, 3), [1])

    def test_bad_profiles_are_refused(self):
        for doc in ["<ListOfAllocationProfiles><AllocationProfile><name></name>"
                    "</AllocationProfile></ListOfAllocationProfiles>", "<not closed"]:
            with self.assertRaises(ValueError):
                paper.profiles_from_xml(doc)
        self.assertEqual(paper.profiles_from_xml(PROFILES),
                         {"BUY_SPY": [("U1111111", 30.0), ("U2222222", 20.0)]})
        self.assertEqual(paper.profiles_from_xml(paper.profiles_to_xml(
            {"A&B": [("U1", 5.0)]})), {"A&B": [("U1", 5.0)]})


if __name__ == "__main__":
    codec  # noqa: B018
    unittest.main()

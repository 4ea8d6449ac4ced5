"""Allocated batches against the paper broker's advisor account: the profile set is read and
replaced, the orders placed once the broker confirms, and the parent receives one line per client
account and order (one addTransaction, then updateTransactions under the same zobraId) that adds
up to what filled and to what the broker charged, whether the broker books the fills per client
account, on the advisor account, or both."""

import json
import os
import unittest

from harness import REPO, Harness
from sim.paper import PaperBroker, load_scenario
from test_disconnection import wait_until

ADVISOR = "F1234567"
WAIT = 15.0

BATCH = [
    {"transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
     "IB_PrimaryExchange": "ARCA",
     "accounts": [{"IBaccount": "U1111111", "quantity": 10},
                  {"IBaccount": "U2222222", "quantity": 20}]},
    {"transactionType": "SELL", "orderType": "MKT", "IB_Ticker": "QQQ",
     "IB_PrimaryExchange": "NASDAQ",
     "accounts": [{"IBaccount": "U1111111", "quantity": 5}]},
]
# zobraId -> shares
EXPECTED = {
    ADVISOR + "/U1111111/SPY/BUY": 10,
    ADVISOR + "/U2222222/SPY/BUY": 20,
    ADVISOR + "/U1111111/QQQ/SELL": 5,
}


def scenario(name):
    return os.path.join(REPO, "sim", "scenarios", name)


class AllocatedBatch(unittest.TestCase):
    def run_batch(self, scenario_file):
        broker = PaperBroker(scenario(scenario_file))
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            since = h.mark()
            h.send("openOrder; " + json.dumps(BATCH))
            h.wait_log(r"replaceFAEnd: id: \d+, msg: ", timeout=WAIT)

            lines = {}
            for zobra_id in EXPECTED:
                m = h.wait_message("addTransaction", since=since, timeout=WAIT, zobraId=zobra_id)
                lines[zobra_id] = m
            for order_id in {m["orderId"] for m in lines.values()}:
                h.wait_message("orderStatus", since=since, timeout=WAIT, orderId=order_id,
                               completed=True)
            later = h.find_messages("addTransaction", since=since)

        with broker.lock:
            profiles = dict(broker.profiles)
            orders = [(o.account, o.fa_profile, o.action, o.quantity, o.symbol)
                      for o in broker.orders.values()]
        self.assertEqual(profiles, {"BUY_SPY": [("U1111111", 10.0), ("U2222222", 20.0)],
                                    "SELL_QQQ": [("U1111111", 5.0)]})
        self.assertEqual(orders, [(ADVISOR, "BUY_SPY", "BUY", 30.0, "SPY"),
                                  (ADVISOR, "SELL_QQQ", "SELL", 5.0, "QQQ")])
        # One line per client account and order, each with its own account and shares.
        self.assertEqual(sorted(m["zobraId"] for m in later), sorted(EXPECTED))
        for zobra_id, m in lines.items():
            self.assertEqual(m["account"], zobra_id.split("/")[1])
            self.assertEqual(m["quantity"], EXPECTED[zobra_id])
            self.assertGreater(m["price"], 0)
        return lines

    def test_fills_booked_per_client_account(self):
        lines = self.run_batch("advisor.json")
        for m in lines.values():
            self.assertGreater(m["commission"], 0)  # the broker's own commission per account

    def test_fills_booked_on_the_advisor_account(self):
        lines = self.run_batch("advisor-booked.json")
        # Spread at the order's average price, with the advisor account's commission split.
        spy = [m for z, m in lines.items() if "/SPY/" in z]
        self.assertEqual(spy[0]["price"], spy[1]["price"])
        for m in lines.values():
            self.assertGreater(m["commission"], 0)


def element(side, ticker, *shares, **fields):
    order = {"transactionType": side, "orderType": "MKT", "IB_Ticker": ticker,
             "IB_PrimaryExchange": "ARCA",
             "accounts": [{"IBaccount": a, "quantity": q} for a, q in shares]}
    order.update(fields)
    return order


def sent_to_broker(broker, since):
    with broker.lock:
        return [r.name for r in broker.requests[since:] if r.name in ("replaceFA", "placeOrder")]


def wait_placed(h, since, batch):
    """Every element's client accounts get their addTransaction line."""
    for order in batch:
        for share in order["accounts"]:
            h.wait_message("addTransaction", since=since, timeout=WAIT,
                           zobraId="%s/%s/%s/%s" % (ADVISOR, share["IBaccount"],
                                                    order["IB_Ticker"], order["transactionType"]))


class BatchesAllOrNothing(unittest.TestCase):
    """A batch is checked whole before anything goes to the broker; a refused replacement
    releases it; one profile name never means two splits."""

    def test_a_refused_element_refuses_the_batch_and_sends_nothing(self):
        good = element("BUY", "SPY", ("U1111111", 10))
        rows = [
            ("no orderType", [good, {k: v for k, v in good.items() if k != "orderType"}],
             "Order parsing failed (orderType)!, element 1"),
            ("side HOLD", [element("HOLD", "QQQ", ("U1111111", 5)), good],
             "Order parsing failed (transactionType)!, element 0"),
            ("start of heading in the ticker", [good, element("BUY", "Q\u0001QQ", ("U1111111", 5))],
             "Order parsing failed (IB_Ticker)!, element 1"),
            ("vertical tab in an account", [element("SELL", "QQQ", ("U11\u000b11111", 5))],
             "Order parsing failed (account)!, element 0"),
            ("U+FFFE in the ticker", [good, good, element("SELL", "QQQ\ufffe", ("U1111111", 5))],
             "Order parsing failed (IB_Ticker)!, element 2"),
            ("U+FFFF in an account", [element("SELL", "QQQ", ("U1111111\uffff", 5))],
             "Order parsing failed (account)!, element 0"),
            # cJSON would end the text at the NUL: the ticker would be read as Q.
            ("NUL in the ticker", [good, element("SELL", "Q\u0000QQ", ("U1111111", 5))],
             "Order parsing failed (IB_Ticker)!, element 1"),
            ("NUL in an account", [element("SELL", "QQQ", ("U1111111\u0000x", 5))],
             "Order parsing failed (account)!, element 0"),
        ]
        broker = PaperBroker(scenario("advisor.json"))
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            for name, batch, refusal in rows:
                with self.subTest(name):
                    since, mark = h.mark(), len(broker.requests)
                    # json.dumps writes the characters as \u escapes, as a parent would.
                    h.send("openOrder; " + json.dumps(batch))
                    self.assertEqual(h.wait_message("error", since=since, timeout=WAIT)["msg"],
                                     refusal)
                    h.send("showVersion;")
                    h.wait_message("version", since=since, timeout=WAIT)
                    self.assertEqual(sent_to_broker(broker, mark), [])
            # Nothing is left pending: the next batch is placed, with markup escaped.
            since = h.mark()
            batch = [good, element("SELL", "QQQ", ("U2222222", 5), orderRef="a<b&c")]
            h.send("openOrder; " + json.dumps(batch))
            wait_placed(h, since, batch)
            self.assertEqual(h.find_messages("error", since=since), [])

    def test_a_refused_replacement_releases_the_batch(self):
        broker = PaperBroker(scenario("advisor.json"))
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            # Refused at the read (profiles merged into groups), or at the replacement (read-only
            # mode): either way nothing is placed and the next batch is taken.
            for control, refused, sent in [
                    ("profiles refuse", "the broker refused to read the allocation profiles",
                     []),
                    ("profiles refuse-replace", "the broker refused the allocation profiles",
                     ["replaceFA"])]:
                with self.subTest(control):
                    broker.control(control)
                    since, mark = h.mark(), len(broker.requests)
                    h.send("openOrder; " + json.dumps(BATCH))
                    refusal = h.wait_message("error", since=since, errCode=321, timeout=WAIT)
                    self.assertTrue(refusal["msg"].startswith(
                        "Placing allocated orders failed (%s: 321 " % refused), refusal["msg"])
                    self.assertTrue(refusal["msg"].endswith("! Not placed: BUY SPY, SELL QQQ"))
                    self.assertEqual(sent_to_broker(broker, mark), sent)

            broker.control("profiles accept")
            since = h.mark()
            h.send("openOrder; " + json.dumps(BATCH))
            wait_placed(h, since, BATCH)
            self.assertEqual(h.find_messages("error", since=since), [])

    def test_below_157_an_unconfirmed_batch_is_released_after_ten_seconds(self):
        broker = PaperBroker(scenario("advisor.json"))
        broker.server_version = 151
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            # Taken, but never showing in the profiles read back.
            broker.control("profiles silent")
            since, mark = h.mark(), len(broker.requests)
            h.send("openOrder; " + json.dumps(BATCH))
            released = h.wait_message(
                "error", since=since, timeout=WAIT + 10,
                msg="Placing allocated orders failed (the allocation profiles were not confirmed "
                    "within 10 s)! Not placed: BUY SPY, SELL QQQ")
            self.assertEqual(sent_to_broker(broker, mark), ["replaceFA"])
            self.assertNotIn("errCode", released)

            broker.control("profiles accept")
            since = h.mark()
            h.send("openOrder; " + json.dumps(BATCH))
            wait_placed(h, since, BATCH)

    def test_a_batch_left_unconfirmed_at_a_drop_is_reported_not_placed(self):
        for version in (157, 151):
            with self.subTest(version=version):
                broker = PaperBroker(scenario("advisor.json"))
                broker.server_version = version
                with Harness(broker) as h:
                    h.wait_message("accounts", timeout=WAIT)
                    broker.control("profiles silent")
                    since, mark = h.mark(), len(broker.requests)
                    h.send("openOrder; " + json.dumps(BATCH))
                    # Dropped once TWS holds the replacement, so that only its confirmation is
                    # missing.
                    wait_until(lambda: sent_to_broker(broker, mark) == ["replaceFA"],
                               timeout=WAIT)
                    broker.control("drop")
                    h.wait_message("error", since=since, timeout=WAIT,
                                   msg="Placing allocated orders failed (the connection to TWS "
                                       "was lost before the allocation profiles were "
                                       "confirmed)! Not placed: BUY SPY, SELL QQQ")
                    self.assertEqual(sent_to_broker(broker, mark), ["replaceFA"])

                    # The next session takes a batch again.
                    broker.control("profiles accept")
                    h.wait_message("accounts", since=since, timeout=WAIT)
                    since = h.mark()
                    h.send("openOrder; " + json.dumps(BATCH))
                    wait_placed(h, since, BATCH)

    def test_a_profile_in_use_with_another_split_is_refused(self):
        broker = PaperBroker(scenario("advisor.json"))
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            # A limit far below the market keeps the first order working under BUY_SPY.
            since = h.mark()
            h.send("openOrder; " + json.dumps([element("BUY", "SPY", ("U2222222", 10),
                                                       orderType="LMT", lmtPrice=1.0)]))
            working = h.wait_message("orderStatus", since=since, status="Submitted",
                                     timeout=WAIT)

            since, mark = h.mark(), len(broker.requests)
            h.send("openOrder; " + json.dumps([element("BUY", "SPY", ("U1111111", 50))]))
            self.assertEqual(h.wait_message("error", since=since, timeout=WAIT)["msg"],
                             "Placing allocated order failed (profile BUY_SPY is in use by "
                             "order %d)!, element 0" % working["orderId"])
            h.send("showVersion;")
            h.wait_message("version", since=since, timeout=WAIT)
            self.assertEqual(sent_to_broker(broker, mark), [])

            # The same split goes out under the working order's profile.
            since = h.mark()
            h.send("openOrder; " + json.dumps([element("BUY", "SPY", ("U2222222", 10),
                                                       orderType="LMT", lmtPrice=1.0)]))
            second = h.wait_message("orderStatus", since=since, status="Submitted",
                                    timeout=WAIT)
            self.assertNotEqual(second["orderId"], working["orderId"])

            since, mark = h.mark(), len(broker.requests)
            batch = [element("SELL", "QQQ", ("U1111111", 5))]
            h.send("openOrder; " + json.dumps(batch))
            wait_placed(h, since, batch)
        with broker.lock:
            profiles = dict(broker.profiles)
            documents = [r.get("cxml") for r in broker.requests[mark:] if r.name == "replaceFA"]
        # One name, one split: the working orders' profile is kept as it was, and written once.
        self.assertEqual(profiles["BUY_SPY"], [("U2222222", 10.0)])
        self.assertEqual(len(documents), 1)
        self.assertEqual(documents[0].count("<name>BUY_SPY</name>"), 1, documents[0])



U1, U2 = "U1111111", "U2222222"
# 70/30 of 100 shares; a limit far below the market keeps the order working until the test
# fills it (the broker's "fill" command) or changes it.
SPLIT = element("BUY", "SPY", (U1, 70), (U2, 30))
RESTING = dict(SPLIT, orderType="LMT", lmtPrice=1.0)


def advisor_broker(mode, profiles=None, open_orders=None, **fills):
    sc = load_scenario(scenario("advisor.json"))
    sc["allocationFills"] = mode
    sc["fills"] = dict({"parts": 1, "delayMs": 50}, **fills)
    sc["allocationProfiles"] = profiles or {}
    sc["openOrders"] = open_orders or []
    return PaperBroker(sc)


def order_messages(h, since, order_id):
    return [m for m in h.find_messages(since=since) if m.get("orderId") == order_id]


def last_lines(messages):
    """{account: last allocation line} and {account: number of addTransaction lines}."""
    last, adds = {}, {}
    for m in messages:
        if m["msgType"] in ("addTransaction", "updateTransaction"):
            last[m["account"]] = m
            if m["msgType"] == "addTransaction":
                adds[m["account"]] = adds.get(m["account"], 0) + 1
    return last, adds


def charged(broker, order_id):
    with broker.lock:
        return round(broker.orders[order_id].commission, 6)


class AllocationLinesAddUp(unittest.TestCase):
    """Each client account's key tells its part of the order: its shares, price and commission
    add up to what filled and what the broker charged, and the order completes after them."""

    def check_lines(self, broker, messages, order_id, shares, total_shares=None):
        last, adds = last_lines(messages)
        self.assertEqual({a: m["quantity"] for a, m in last.items()}, shares)
        self.assertEqual(adds, {a: 1 for a in shares})  # one key, one addTransaction
        for account, m in last.items():
            self.assertEqual(m["zobraId"], "%s/%s/SPY/BUY" % (ADVISOR, account))
        self.assertEqual(sum(shares.values()), total_shares or sum(shares.values()))
        self.assertAlmostEqual(sum(m["commission"] for m in last.values()),
                               charged(broker, order_id), places=6)
        completed = [i for i, m in enumerate(messages)
                     if m["msgType"] == "orderStatus" and m["completed"]]
        lines = [i for i, m in enumerate(messages) if "zobraId" in m]
        self.assertTrue(completed)
        self.assertLess(max(lines), completed[0], "completed before its lines")
        return last

    def place_resting(self, h, since):
        h.send("openOrder; " + json.dumps([RESTING]))
        return h.wait_message("orderStatus", since=since, status="Submitted",
                              timeout=WAIT)["orderId"]

    def place_split(self, h):
        """The 70/30 batch placed once the book is in and filled: where its messages start, and
        its order id."""
        h.wait_message("accounts", timeout=WAIT)
        since = h.mark()
        h.send("openOrder; " + json.dumps([SPLIT]))
        done = h.wait_message("orderStatus", since=since, status="Filled", completed=True,
                              timeout=WAIT)
        return since, done["orderId"]

    def fill_resting(self, h, broker, since, shares):
        """A resting order placed and filled in part on the advisor account: its id."""
        order_id = self.place_resting(h, since)
        broker.control("fill %d %d 410.00" % (order_id, shares))
        h.wait_message("orderStatus", since=since, orderId=order_id, filled=shares,
                       timeout=WAIT)
        return order_id

    def test_a_cancelled_order_reports_what_filled(self):
        broker = advisor_broker("advisor")
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            since = h.mark()
            order_id = self.fill_resting(h, broker, since, 50)
            h.send('cancelOrder; {"orderId":%d}' % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, status="Cancelled",
                           completed=True, timeout=WAIT)
            last = self.check_lines(broker, order_messages(h, since, order_id), order_id,
                                    {U1: 35, U2: 15})
        self.assertEqual({m["price"] for m in last.values()}, {410.0})

    def test_an_order_gone_at_the_broker_after_a_reconnection_reports_what_filled(self):
        # Cancelled while ostrel was away, at a TWS without completed orders: the order is
        # neither open nor completed in the next download, and ends with what it had filled.
        broker = advisor_broker("advisor")
        broker.server_version = 149
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            since = h.mark()
            order_id = self.fill_resting(h, broker, since, 50)
            broker.refuse()
            h.wait_message("connection", since=since, status=1, timeout=WAIT)
            broker.control("status %d Cancelled" % order_id)
            broker.accept_again()
            h.wait_message("orderStatus", since=since, orderId=order_id, completed=True,
                           timeout=WAIT)
            self.check_lines(broker, order_messages(h, since, order_id), order_id,
                             {U1: 35, U2: 15})

    def test_a_changed_quantity_is_spread_over_what_filled(self):
        broker = advisor_broker("advisor")
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            since = h.mark()
            order_id = self.place_resting(h, since)
            h.send('changeOrder; {"orderId":%d,"quantity":50,"orderType":"MKT","lmtPrice":0}'
                   % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, status="Filled",
                           completed=True, timeout=WAIT)
            self.check_lines(broker, order_messages(h, since, order_id), order_id,
                             {U1: 35, U2: 15})

    def test_spread_lines_carry_the_broker_commission(self):
        broker = advisor_broker("advisor", parts=2)
        with Harness(broker) as h:
            since, order_id = self.place_split(h)
            last = self.check_lines(broker, order_messages(h, since, order_id), order_id,
                                    {U1: 70, U2: 30})
        # Two executions of 50, each charged the minimum of 1.00: split 70/30.
        self.assertEqual({a: m["commission"] for a, m in last.items()}, {U1: 1.4, U2: 0.6})

    def test_a_late_correction_on_the_advisor_account_updates_the_spread_lines(self):
        broker = advisor_broker("advisor")
        with Harness(broker) as h:
            since, order_id = self.place_split(h)
            with broker.lock:
                [exec_id] = [e["execution"]["execution.execId"]
                             for e in broker.executions.values()
                             if e["execution"]["execution.orderId"] == order_id]
            # TWS corrects the price once the order is done and its fills are spread.
            broker.control("correct %s 400.00" % exec_id)
            wait_until(lambda: {m["price"] for m in last_lines(
                order_messages(h, since, order_id))[0].values()} == {400.0}, timeout=WAIT)
            messages = order_messages(h, since, order_id)
        last, adds = last_lines(messages)
        self.assertEqual({a: m["quantity"] for a, m in last.items()}, {U1: 70, U2: 30})
        self.assertEqual(adds, {U1: 1, U2: 1})
        self.assertAlmostEqual(sum(m["commission"] for m in last.values()),
                               charged(broker, order_id), places=6)

    def test_real_allocations_of_other_sizes_update_their_keys(self):
        # TWS books the order on the advisor account, then each client's allocation in two
        # executions once the order is filled.
        broker = advisor_broker("both", clientParts=2, allocationsAfterFill=True)
        with Harness(broker) as h:
            since, order_id = self.place_split(h)
            wait_until(lambda: all(
                m["commission"] == 2.0
                for m in last_lines(order_messages(h, since, order_id))[0].values()),
                timeout=WAIT)
            messages = order_messages(h, since, order_id)
        last, adds = last_lines(messages)
        self.assertEqual({a: m["quantity"] for a, m in last.items()}, {U1: 70, U2: 30})
        self.assertEqual(adds, {U1: 1, U2: 1})
        # Client 2's key went from the spread 30 to its real 15, then 30.
        self.assertEqual([m["quantity"] for m in messages if m.get("account") == U2], [30, 15, 30])
        self.assertEqual(sum(m["commission"] for m in last.values()), charged(broker, order_id))

    def fill_adopted(self, profiles, shares, **order):
        """An order adopted from TWS under one of `profiles`, then filled `shares` more on the
        advisor account: the broker, and the order's messages from the fill on."""
        adopted = dict({"orderId": 90, "account": ADVISOR, "symbol": "SPY", "action": "BUY",
                        "quantity": 100, "orderType": "LMT", "lmtPrice": 1.0}, **order)
        broker = advisor_broker("advisor", profiles=profiles, open_orders=[adopted])
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            h.wait_log(r"Found our FA Profile!!", timeout=WAIT)
            since = h.mark()
            broker.control("fill 90 %d 411.00" % shares)
            h.wait_message("orderStatus", since=since, orderId=90, status="Filled",
                           completed=True, timeout=WAIT)
            return broker, order_messages(h, since, 90)

    def test_an_adopted_order_reports_the_fills_after_its_adoption(self):
        broker, messages = self.fill_adopted({"BUY_SPY": {U1: 70, U2: 30}}, 50,
                                             faProfile="BUY_SPY", filled=50, avgPrice=400.0)
        last = self.check_lines(broker, messages, 90, {U1: 35, U2: 15})
        self.assertEqual({m["price"] for m in last.values()}, {411.0})

    def test_a_percentage_profile_splits_as_its_amounts_say(self):
        # Made in TWS with fractions: 2.5 and 7.5 split 25/75, not as 2 and 7 would (22/78).
        broker, messages = self.fill_adopted({"Quarter": {"type": 1, U1: 2.5, U2: 7.5}}, 100,
                                             faProfile="Quarter")
        self.check_lines(broker, messages, 90, {U1: 25, U2: 75})

    def test_a_change_keeps_the_allocation_profile(self):
        broker = advisor_broker("perClient")
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            since = h.mark()
            order_id = self.place_resting(h, since)
            mark = len(broker.requests)
            h.send('changeOrder; {"orderId":%d,"quantity":50,"orderType":"MKT","lmtPrice":0}'
                   % order_id)
            h.wait_message("orderStatus", since=since, orderId=order_id, status="Filled",
                           completed=True, timeout=WAIT)
            with broker.lock:
                changes = [r.get("order.faProfile") for r in broker.requests[mark:]
                           if r.name == "placeOrder"]
                dropped = list(broker.changes_without_profile)
            # Booked per client by the profile: the lines are the broker's own allocations.
            self.check_lines(broker, order_messages(h, since, order_id), order_id,
                             {U1: 35, U2: 15})
        self.assertEqual(changes, ["BUY_SPY"])
        self.assertEqual(dropped, [])


class ProfilesMadeByHand(unittest.TestCase):
    def test_a_replacement_keeps_the_profiles_made_by_hand(self):
        broker = advisor_broker("perClient",
                                profiles={"Growth": {"type": 1, U1: 60.5, U2: 39.5}})
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            broker.control("profile Income %s=7" % U2)
            since, mark = h.mark(), len(broker.requests)
            h.send("openOrder; " + json.dumps([SPLIT]))
            h.wait_message("orderStatus", since=since, IB_Ticker="SPY", status="Filled",
                           completed=True, timeout=WAIT)
            # A later batch, once the first order is done: its profile is ostrel's and goes.
            since = h.mark()
            batch = [element("SELL", "QQQ", (U1, 5))]
            h.send("openOrder; " + json.dumps(batch))
            # The first order's completion may be reported again meanwhile: only QQQ's counts.
            h.wait_message("orderStatus", since=since, IB_Ticker="QQQ", status="Filled",
                           completed=True, timeout=WAIT)
        with broker.lock:
            names = [r.name for r in broker.requests[mark:] if r.name in ("requestFA",
                                                                         "replaceFA")]
            profiles = dict(broker.profiles)
            types = dict(broker.profile_types)
            lost = list(broker.lost_profiles)
        self.assertEqual(names, ["requestFA", "replaceFA"] * 2)  # read before every replacement
        self.assertEqual(lost, [])
        self.assertEqual(sorted(profiles), ["Growth", "Income", "SELL_QQQ"])
        self.assertEqual(profiles["Growth"], [(U1, 60.5), (U2, 39.5)])
        self.assertEqual(types["Growth"], 1)

    def test_a_refused_replacement_leaves_a_profile_of_its_name_made_by_hand(self):
        # The batch's BUY_SPY would have replaced the one made by hand, but TWS refused it: the
        # profile is still TWS's own, and a later replacement keeps it.
        broker = advisor_broker("perClient", profiles={"BUY_SPY": {U1: 1, U2: 1}})
        with Harness(broker) as h:
            h.wait_message("accounts", timeout=WAIT)
            broker.control("profiles refuse-replace")
            since = h.mark()
            h.send("openOrder; " + json.dumps([SPLIT]))
            h.wait_message("error", since=since, errCode=321, timeout=WAIT)
            broker.control("profiles accept")
            since = h.mark()
            h.send("openOrder; " + json.dumps([element("SELL", "QQQ", (U1, 5))]))
            h.wait_message("orderStatus", since=since, IB_Ticker="QQQ", status="Filled",
                           completed=True, timeout=WAIT)
        with broker.lock:
            profiles = dict(broker.profiles)
            lost = list(broker.lost_profiles)
        self.assertEqual(lost, [])
        self.assertEqual(profiles["BUY_SPY"], [(U1, 1.0), (U2, 1.0)])

    def test_a_working_order_keeps_its_profile_made_by_hand(self):
        # An order entered in TWS under a profile made there (percentages) and adopted: ostrel
        # reads its split as whole numbers, but the profile goes back as TWS holds it.
        adopted = {"orderId": 90, "account": ADVISOR, "symbol": "SPY", "action": "BUY",
                   "quantity": 100, "orderType": "LMT", "lmtPrice": 1.0, "faProfile": "Growth"}
        for version in (157, 151):
            with self.subTest(version=version):
                broker = advisor_broker("perClient",
                                        profiles={"Growth": {"type": 1, U1: 60.5, U2: 39.5}},
                                        open_orders=[adopted])
                broker.server_version = version
                with Harness(broker) as h:
                    h.wait_message("accounts", timeout=WAIT)
                    h.wait_log(r"Found our FA Profile!!", timeout=WAIT)
                    since = h.mark()
                    h.send("openOrder; " + json.dumps([element("SELL", "QQQ", (U1, 5))]))
                    h.wait_message("orderStatus", since=since, IB_Ticker="QQQ",
                                   status="Filled", completed=True, timeout=WAIT)
                with broker.lock:
                    profiles = dict(broker.profiles)
                    types = dict(broker.profile_types)
                    lost = list(broker.lost_profiles)
                self.assertEqual(lost, [])
                self.assertEqual(sorted(profiles), ["Growth", "SELL_QQQ"])
                self.assertEqual(profiles["Growth"], [(U1, 60.5), (U2, 39.5)])
                self.assertEqual(types["Growth"], 1)


if __name__ == "__main__":
    unittest.main()

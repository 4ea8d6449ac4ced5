"""Allocated batches against the paper broker's advisor account: the profiles are replaced, the
orders placed once the broker confirms, and the parent receives one addTransaction per client
account, whether the broker books the fills per client account or on the advisor account."""

import json
import os
import unittest

from harness import REPO, Harness
from sim.paper import PaperBroker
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
        # Spread at the order's average price, before any commission per account is known.
        spy = [m for z, m in lines.items() if "/SPY/" in z]
        self.assertEqual(spy[0]["price"], spy[1]["price"])
        for m in lines.values():
            self.assertEqual(m["commission"], 0.0)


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
            broker.control("profiles refuse")
            since, mark = h.mark(), len(broker.requests)
            h.send("openOrder; " + json.dumps(BATCH))
            refusal = h.wait_message("error", since=since, errCode=321, timeout=WAIT)
            self.assertTrue(refusal["msg"].startswith(
                "Placing allocated orders failed (the broker refused the allocation profiles: "
                "321 "), refusal["msg"])
            self.assertTrue(refusal["msg"].endswith("! Not placed: BUY SPY, SELL QQQ"))
            self.assertEqual(sent_to_broker(broker, mark), ["replaceFA"])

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
            broker.control("profiles refuse")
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
                    broker.control("profiles silent" if version >= 157 else "profiles refuse")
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


if __name__ == "__main__":
    unittest.main()

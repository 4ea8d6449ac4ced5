"""Every server version ostrel offers, against the paper broker answering as a server of that
version: the start-up download, a market order to completion, a limit order changed and
cancelled, and an allocated batch; below 103, one clear refusal per connection attempt; and the
download's end, whichever of its answers TWS sends last, starting the sell-all mode."""

import copy
import json
import os
import time
import unittest

from harness import REPO, Harness
from sim import codec
from sim.paper import PaperBroker, load_scenario
from sim.peer import ScriptedPeer
from test_alloc import BATCH

ADVISOR = "F1234567"
CLIENT = "U1111111"
WAIT = 15.0

# The versions where a request, a field or an answer the session uses appears or goes.
VERSIONS = [103, 120, 144, 150, 151, 155, 157]


def scenario():
    sc = copy.deepcopy(load_scenario(os.path.join(REPO, "sim", "scenarios", "advisor.json")))
    sc["connectNotices"] = []
    return sc


def broker_at(version):
    broker = PaperBroker(scenario())
    broker.server_version = version
    return broker


def order_line(**fields):
    order = {"transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
             "IB_PrimaryExchange": "ARCA", "quantity": 10, "account": CLIENT}
    order.update(fields)
    return "openOrder; " + json.dumps(order)


class EveryServerVersion(unittest.TestCase):
    def run_session(self, version):
        broker = broker_at(version)
        with Harness(broker) as h:
            # The download completes whatever the version, with the book and its values.
            accounts = h.wait_message("accounts", timeout=WAIT)
            names = [a["name"] for a in accounts["accounts"]]
            self.assertEqual(names, [ADVISOR, "U1111111", "U2222222"])
            client = accounts["accounts"][1]
            self.assertEqual(client["cashInHand"], 50000.0)
            self.assertEqual([p["ticker"] for p in client["positions"]], ["SPY"])

            # A market order to completion.
            since = h.mark()
            h.send(order_line())
            done = h.wait_message("orderStatus", since=since, completed=True, timeout=WAIT)
            self.assertEqual((done["status"], done["filled"]), ("Filled", 10))
            fill = h.wait_message("addTransaction", since=since, orderId=done["orderId"],
                                  timeout=WAIT)
            self.assertEqual(fill["quantity"], 10)

            # A limit order far from the market, changed, then cancelled.
            since = h.mark()
            h.send(order_line(orderType="LMT", lmtPrice=100.0, quantity=5))
            working = h.wait_message("orderStatus", since=since, status="Submitted",
                                     timeout=WAIT)
            order_id = working["orderId"]
            since = h.mark()
            h.send("changeOrder; " + json.dumps({"orderId": order_id, "quantity": 7,
                                                  "lmtPrice": 101.0, "orderType": "LMT"}))
            h.wait_message("orderStatus", since=since, orderId=order_id, quantity=7,
                           lmtPrice=101.0, timeout=WAIT)
            with broker.lock:
                self.assertEqual(broker.orders[order_id].quantity, 7.0)
            h.send("cancelOrder; " + json.dumps({"orderId": order_id}))
            h.wait_message("orderStatus", since=since, orderId=order_id, status="Cancelled",
                           completed=True, timeout=WAIT)

            # An allocated batch: placed once the broker has the profiles, filled per client.
            since = h.mark()
            h.send("openOrder; " + json.dumps(BATCH))
            for zobra_id in (ADVISOR + "/U1111111/SPY/BUY", ADVISOR + "/U2222222/SPY/BUY",
                             ADVISOR + "/U1111111/QQQ/SELL"):
                h.wait_message("addTransaction", since=since, zobraId=zobra_id, timeout=WAIT)
            errors = h.find_messages("error")

        self.assertEqual(errors, [])
        with broker.lock:
            placed = [(o.fa_profile, o.quantity) for o in broker.orders.values() if o.fa_profile]
            requests = list(broker.requests)
        self.assertEqual(placed, [("BUY_SPY", 30.0), ("SELL_QQQ", 5.0)])
        # Nothing was sent that this server version does not know.
        unknown = [(r.name, r.error) for r in requests if r.error]
        self.assertEqual(unknown, [])
        names = {r.name for r in requests}
        if version < 150:
            self.assertNotIn("reqCompletedOrders", names)
        # The profile set is read before the batch replaces it; below 157 it is read back too.
        reads = [r.name for r in requests if r.name == "requestFA"]
        self.assertEqual(len(reads), 1 if version >= 157 else 2)

    def test_versions(self):
        for version in VERSIONS:
            with self.subTest(version=version):
                self.run_session(version)

    def test_below_103_is_refused_once_per_attempt(self):
        broker = broker_at(100)
        with Harness(broker) as h:
            first = h.wait_message("error", errCode=506, timeout=WAIT)
            deadline = time.monotonic() + WAIT  # and again at each later attempt
            while len(h.find_messages("error", errCode=506)) < 3:
                self.assertLess(time.monotonic(), deadline, "fewer than 3 refusals")
                time.sleep(0.05)
            refusals = h.find_messages("error", errCode=506)
            attempts = broker.connections
            statuses = [m["status"] for m in h.find_messages("connection")]
            others = [m for m in h.messages if m["msgType"] not in ("error", "connection",
                                                                     "version")]
        self.assertIn("server version 100", first["msg"])
        self.assertIn("needs server version 103 or later", first["msg"])
        # One refusal for each attempt that reached the hand-shake, never a half session.
        self.assertIn(len(refusals), (attempts - 1, attempts))
        self.assertNotIn(3, statuses)
        self.assertEqual(others, [])
        with broker.lock:
            names = {r.name for r in broker.requests}
        self.assertLessEqual(names, {"startApi"})
        self.assertEqual(codec.choose_version(100, 157, 100), 100)


# The start-up download's ends, each of which TWS may send last.
ENDS = ["accountUpdateMultiEnd", "positionEnd", "openOrderEnd", "execDetailsEnd"]


class AnswersInAnyOrder(unittest.TestCase):
    """Sell-all mode, where the download's end is what starts the selling."""

    def sell_all_at(self, version, last):
        peer = ScriptedPeer(server_version=version, accounts=CLIENT)

        def answer(peer, req):
            if req.name == "startApi":
                peer.send("nextValidId", orderId=1)
                peer.send("managedAccounts", accountsList=CLIENT)
            elif req.name == "reqCompletedOrders":
                peer.send("completedOrdersEnd")

        peer.handlers.append(answer)
        with Harness(peer, startup_line="sellAll") as h:
            asked = {name: peer.wait_for(name, timeout=WAIT) for name in
                     ("reqPositions", "reqAllOpenOrders", "reqAccountUpdatesMulti",
                      "reqExecutions")}
            peer.send("position", account=CLIENT,
                      **{"contract.symbol": "SPY", "contract.secType": "STK",
                         "contract.exchange": "ARCA", "contract.currency": "USD",
                         "position": 10, "avgCost": 400.0})
            ids = {"accountUpdateMultiEnd": asked["reqAccountUpdatesMulti"].int("reqId"),
                   "execDetailsEnd": asked["reqExecutions"].int("reqId")}
            for name in [e for e in ENDS if e != last] + [last]:
                peer.send(name, **({"reqId": ids[name]} if name in ids else {}))
            h.wait_message("accounts", timeout=WAIT)
            sell = peer.wait_for("placeOrder", timeout=WAIT)
            errors = h.find_messages("error")
        self.assertEqual((sell.get("contract.symbol"), sell.get("order.action"),
                          float(sell.get("order.totalQuantity"))), ("SPY", "SELL", 10.0))
        self.assertEqual(errors, [])
        completed = peer.received("reqCompletedOrders")
        self.assertEqual(len(completed), 1 if version >= 150 and last == ENDS[0] else 0)

    def test_the_download_completes_whatever_answer_comes_last(self):
        for version in (120, 144, 150, 157):
            for last in ENDS:
                with self.subTest(version=version, last=last):
                    self.sell_all_at(version, last)


if __name__ == "__main__":
    unittest.main()

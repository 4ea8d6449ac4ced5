"""The session as the parent sees it: the start-up download, the accounts report, checkAccounts,
a reconnection that rebuilds the book, and commands that arrive before the broker is up."""

import json
import threading
import unittest

from harness import Harness
from sim.paper import PaperBroker
from sim.peer import ScriptedPeer

NEXT_ID = 100
ACCOUNTS = ["DU111111", "DU222222"]
POSITIONS = [  # account, symbol, position, average cost
    ("DU111111", "SPY", 10, 400.5),
    ("DU111111", "QQQ", -3, 310.25),
    ("DU222222", "IWM", 7, 180.0),
]
VALUES = {  # account -> (NetLiquidation, TotalCashBalance, UnrealizedPnL)
    "DU111111": ("100000.5", "2500", "-12.75"),
    "DU222222": ("50000", "0", "3.5"),
}

# The accounts message that the scenario must produce.
EXPECTED_ACCOUNTS = [
    {"name": "DU111111", "cashInHand": 2500.0, "currentNAV": 100000.5, "unrealizedPnL": -12.75,
     "positions": [{"ticker": "SPY", "quantity": 10, "avgCost": 400.5},
                   {"ticker": "QQQ", "quantity": -3, "avgCost": 310.25}],
     "orders": []},
    {"name": "DU222222", "cashInHand": 0.0, "currentNAV": 50000.0, "unrealizedPnL": 3.5,
     "positions": [{"ticker": "IWM", "quantity": 7, "avgCost": 180.0}],
     "orders": []},
]


class ScenarioPeer(ScriptedPeer):
    """Answers the start-up download with the scenario above, on every connection. The two
    hand-shake answers can be held back for a while, to see what ostrel does meanwhile."""

    def __init__(self, handshake_delay=0.0):
        super().__init__(startup=False, accounts=",".join(ACCOUNTS), next_id=NEXT_ID)
        self.handshake_delay = handshake_delay
        self.handlers.append(ScenarioPeer._answer)

    def _handshake(self):
        self.send("nextValidId", orderId=self.next_id)
        self.send("managedAccounts", accountsList=self.accounts)

    def _answer(self, req):
        n = req.name
        if n == "startApi":
            if self.handshake_delay > 0:
                threading.Timer(self.handshake_delay, self._handshake).start()
            else:
                self._handshake()
        elif n == "reqPositions":
            for account, symbol, position, cost in POSITIONS:
                self.send("position", {"account": account, "contract.symbol": symbol,
                                       "contract.secType": "STK", "contract.currency": "USD",
                                       "position": position, "avgCost": cost})
            self.send("positionEnd")
        elif n == "reqAllOpenOrders":
            self.send("openOrderEnd")
        elif n == "reqAccountUpdatesMulti":
            account = req.get("account")
            req_id = req.int("reqId")
            nav, cash, pnl = VALUES[account]
            for key, value in (("NetLiquidation", nav), ("TotalCashBalance", cash),
                               ("UnrealizedPnL", pnl), ("NetLiquidation", nav)):
                self.send("accountUpdateMulti", reqId=req_id, account=account, modelCode="",
                          key=key, value=value, currency="USD")
            self.send("accountUpdateMulti", reqId=req_id, account=account, modelCode="",
                      key="NetLiquidation", value="1", currency="EUR")
            self.send("accountUpdateMultiEnd", reqId=req_id)
        elif n == "reqCompletedOrders":
            self.send("completedOrdersEnd")
        elif n == "reqExecutions":
            self.send("execDetailsEnd", reqId=req.int("reqId"))


class Session(unittest.TestCase):
    def test_download_report_check_and_reconnection(self):
        with Harness(ScenarioPeer()) as h:
            h.wait_message("connection", status=3)
            report = h.wait_message("accounts")
            self.assertEqual(report["accounts"], EXPECTED_ACCOUNTS)
            self.assertEqual(report["version"], {"major": 3, "minor": 2})
            # Values are held back during the download: they travel in the report only.
            self.assertEqual(h.find_messages("accountValue"), [])
            self.assertEqual(
                [(m["account"], m["ticker"], m["quantity"]) for m in h.find_messages("position")],
                [(a, s, q) for a, s, q, _ in POSITIONS])
            requests = h.sim.received("reqAccountUpdatesMulti")
            self.assertEqual([(r.int("reqId"), r.get("account")) for r in requests],
                             [(NEXT_ID + 1, ACCOUNTS[0]), (NEXT_ID + 2, ACCOUNTS[1])])

            since = h.mark()
            h.send("checkAccounts; ")
            h.wait_message("accounts", since=since)
            after = h.messages[since:]
            self.assertEqual([m["msgType"] for m in after], ["connection", "accounts"])
            self.assertEqual(after[0]["status"], 3)
            self.assertEqual(after[1], report)

            # After the download a value change reaches the parent at once, with the broker's
            # own digits.
            since = h.mark()
            h.sim.send("accountUpdateMulti", reqId=NEXT_ID + 1, account=ACCOUNTS[0],
                       modelCode="", key="NetLiquidation", value="100001.25", currency="USD")
            value = h.wait_message("accountValue", since=since)
            self.assertEqual(value, {"msgType": "accountValue", "account": ACCOUNTS[0],
                                     "NetLiquidation": 100001.25})

            since = h.mark()
            connections = len(h.sim.received("startApi"))
            h.sim.drop()
            h.wait_message("connection", since=since, status=1)
            h.wait_message("connection", since=since, status=3, timeout=10)
            rebuilt = h.wait_message("accounts", since=since, timeout=10)
            self.assertEqual(rebuilt, report)
            self.assertEqual(len(h.sim.received("startApi")), connections + 1)

    def test_commands_before_the_broker_is_up_wait_for_id_and_accounts(self):
        peer = ScenarioPeer(handshake_delay=0.5)
        peer.start()
        peer.refuse_connections()
        with Harness(peer) as h:
            h.send("monitorETFs; SPY/ARCA")
            h.send("openOrder; " + json.dumps({
                "transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
                "IB_PrimaryExchange": "ARCA", "quantity": 10, "account": ACCOUNTS[0]}))
            h.wait_message("error", errCode=502)
            peer.accept_connections()
            h.wait_message("connection", status=3, timeout=10)

            subscription = peer.wait_for("reqMktData", timeout=10)
            placed = peer.wait_for("placeOrder", timeout=10)
            # Both went out after the account requests, with ids the session drew from the
            # broker's next id, in the order the commands were written.
            last_account_request = max(i for i, r in enumerate(peer.requests)
                                       if r.name == "reqAccountUpdatesMulti")
            self.assertGreater(peer.requests.index(subscription), last_account_request)
            self.assertGreater(peer.requests.index(placed), peer.requests.index(subscription))
            ids = [subscription.int("tickerId"), placed.int("orderId")]
            # Past the last account request (NEXT_ID + 2): no id is used twice.
            self.assertTrue(all(i > NEXT_ID + len(ACCOUNTS) for i in ids), ids)
            self.assertEqual(len(set(ids)), 2, ids)
            self.assertEqual(placed.get("order.account"), ACCOUNTS[0])
            # Only the refused connection attempts were errors; the order was not refused.
            self.assertEqual([m for m in h.find_messages("error") if m.get("errCode") != 502], [])


class AccountValueText(unittest.TestCase):
    def test_a_text_that_is_no_number_is_no_amount_in_either_message(self):
        broker = PaperBroker({"accounts": ["U1234567"], "connectNotices": [],
                              "accountValues": {"U1234567": {"NetLiquidation": "1e5x"}}})
        with Harness(broker) as h:
            h.wait_message("connection", status=3)
            report = h.wait_message("accounts", timeout=10)
            self.assertEqual(report["accounts"][0]["currentNAV"], 0.0)
            self.assertEqual(report["accounts"][0]["cashInHand"], 100000.0)
            h.wait_log(r"accounts: currentNAV of account U1234567 is not a finite number")

            since = h.mark()
            self.assertEqual(broker.control("value U1234567 NetLiquidation 1e5x"), "ok")
            self.assertEqual(h.wait_message("accountValue", since=since),
                             {"msgType": "accountValue", "account": "U1234567",
                              "NetLiquidation": None})
            since = h.mark()
            broker.control("value U1234567 NetLiquidation 100001.5")
            h.wait_message("accountValue", since=since, NetLiquidation=100001.5)
            h.send("checkAccounts; ")
            again = h.wait_message("accounts", since=since)
            self.assertEqual(again["accounts"][0]["currentNAV"], 100001.5)


class RefusedAccountRequest(unittest.TestCase):
    def test_an_account_request_answered_with_an_error_ends_its_wait(self):
        refusal = "Error validating request:-'bX' : cause - Invalid account code DU222222"
        peer = ScriptedPeer(startup=True, accounts=",".join(ACCOUNTS), next_id=NEXT_ID)
        peer.account_errors = {"DU222222": (321, refusal)}
        with Harness(peer) as h:
            self.assertEqual(h.wait_message("error", errCode=321, timeout=10)["msg"], refusal)
            # The download completes without that account's values, and orders can go out.
            report = h.wait_message("accounts", timeout=10)
            self.assertEqual([a["name"] for a in report["accounts"]], ACCOUNTS)
            h.wait_log(r"\] Error 321 ended the account request 102$")
            h.send("openOrder; " + json.dumps({
                "transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
                "IB_PrimaryExchange": "ARCA", "quantity": 10, "account": ACCOUNTS[0]}))
            self.assertEqual(peer.wait_for("placeOrder", timeout=10).get("order.account"),
                             ACCOUNTS[0])
            # A late end of the refused request is not counted a second time.
            peer.send("accountUpdateMultiEnd", reqId=NEXT_ID + 2)
            h.wait_log(r"\] accountUpdateMultiEnd 102 after its error, already counted$")


if __name__ == "__main__":
    unittest.main()

"""Monitored funds, broker connectivity and broker refusals, as the parent sees them."""

import json
import unittest

from harness import Harness
from sim.paper import PaperBroker
from sim.peer import ScriptedPeer

ACCOUNT = "DU123456"


def connected(h):
    h.wait_message("connection", status=3)
    # the download is complete once the accounts report is out; commands are handled from then on
    h.wait_message("accounts")


class MonitoredFunds(unittest.TestCase):
    def test_ticks_of_both_funds_then_one_cancelled(self):
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT, next_id=1)) as h:
            connected(h)
            h.send("monitorETFs; SPY/ARCA,QQQ/NASDAQ")
            spy = h.sim.wait_for("reqMktData", **{"contract.symbol": "SPY"})
            qqq = h.sim.wait_for("reqMktData", **{"contract.symbol": "QQQ"})
            self.assertEqual(spy.get("contract.primaryExchange"), "ARCA")
            self.assertEqual(qqq.get("contract.primaryExchange"), "NASDAQ")
            self.assertEqual(qqq.int("tickerId"), spy.int("tickerId") + 1)

            since = h.mark()
            h.sim.send("tickPrice", tickerId=spy.int("tickerId"), field=1, price=470.25, size=100,
                       attrMask=0)
            h.sim.send("tickPrice", tickerId=qqq.int("tickerId"), field=67, price=401.5, size=100,
                       attrMask=0)
            self.assertEqual(h.wait_message("priceUpdated", timeout=1.0, since=since, ticker="SPY"),
                             {"msgType": "priceUpdated", "ticker": "SPY", "bid": 470.25})
            self.assertEqual(h.wait_message("priceUpdated", timeout=1.0, since=since, ticker="QQQ"),
                             {"msgType": "priceUpdated", "ticker": "QQQ", "askD": 401.5})

            h.send("updateMonitoredETFs; QQQ#")
            cancel = h.sim.wait_for("cancelMktData")
            self.assertEqual(cancel.int("tickerId"), qqq.int("tickerId"))

            # the order of the two ticks on the wire is kept, so SPY's answer proves QQQ's drop
            since = h.mark()
            logs = h.log_mark()
            h.sim.send("tickPrice", tickerId=qqq.int("tickerId"), field=1, price=400.0, size=1,
                       attrMask=0)
            h.sim.send("tickPrice", tickerId=spy.int("tickerId"), field=2, price=470.5, size=1,
                       attrMask=0)
            h.wait_message("priceUpdated", timeout=1.0, since=since, ticker="SPY", ask=470.5)
            h.wait_log(r"WARNING: ticker with reqId %d not found in monitoredETFs\."
                       % qqq.int("tickerId"), since=logs)
            self.assertEqual(h.find_messages("priceUpdated", since=since, ticker="QQQ"), [])

    def test_malformed_list_is_refused_whole(self):
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            mark = h.sim.mark()
            h.send("monitorETFs; SPY/ARCA,QQQ")
            self.assertEqual(h.wait_message("error", msg="No exchange delimiter found."),
                             {"msgType": "error", "msg": "No exchange delimiter found."})
            # a later command is handled, and nothing of the refused one went out before it
            h.send("monitorETFs; IWM/ARCA")
            h.sim.wait_for("reqMktData", since=mark)
            names = [r.get("contract.symbol") for r in h.sim.received("reqMktData")]
            self.assertEqual(names, ["IWM"])


class NoPrice(unittest.TestCase):
    def test_a_side_without_a_price_is_null(self):
        # TWS ticks -1 for a side it has no price for; SPY here has no bid at all.
        broker = PaperBroker({"accounts": [ACCOUNT], "connectNotices": [], "liveData": True,
                              "tickIntervalMs": 50,
                              "symbols": {"SPY": {"price": 412.5, "primaryExchange": "ARCA",
                                                  "noBid": True}}})
        with Harness(broker) as h:
            connected(h)
            since = h.mark()
            h.send("monitorETFs; SPY/ARCA")
            bid = h.wait_message("priceUpdated", since=since, timeout=5.0, ticker="SPY",
                                 bid=None)
            self.assertEqual(bid, {"msgType": "priceUpdated", "ticker": "SPY", "bid": None})
            ask = h.wait_message(lambda m: m.get("msgType") == "priceUpdated" and "ask" in m,
                                 since=since)
            self.assertGreater(ask["ask"], 0)
            self.assertEqual([m for m in h.find_messages("priceUpdated", since=since)
                              if "bid" in m and m["bid"] is not None], [])


class BrokerReports(unittest.TestCase):
    def test_lost_and_restored_connectivity(self):
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            h.send("monitorETFs; SPY/ARCA")
            spy = h.sim.wait_for("reqMktData")
            since = h.mark()
            h.sim.notice(1100, "Connectivity between IB and Trader Workstation has been lost.")
            h.wait_message("connection", since=since, status=2)
            h.sim.notice(1102, "Connectivity between IB and Trader Workstation has been "
                               "restored - data maintained.")
            h.wait_message("connection", since=since, status=3)
            self.assertEqual([m["status"] for m in h.find_messages("connection", since=since)],
                             [2, 3])
            self.assertEqual(len(h.sim.received("reqMktData")), 1)

            # restored with the market data lost: the fund is subscribed again under its id
            mark = h.sim.mark()
            h.sim.notice(1100, "Connectivity between IB and Trader Workstation has been lost.")
            h.sim.notice(1101, "Connectivity between IB and Trader Workstation has been "
                               "restored - data lost.")
            again = h.sim.wait_for("reqMktData", since=mark)
            self.assertEqual(again.int("tickerId"), spy.int("tickerId"))
            self.assertEqual(again.get("contract.primaryExchange"), "ARCA")

    def test_refused_order_ends_cancelled_and_completed(self):
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT, next_id=5)) as h:
            connected(h)
            h.send("openOrder; " + json.dumps({
                "transactionType": "BUY", "orderType": "MKT", "IB_Ticker": "SPY",
                "IB_PrimaryExchange": "ARCA", "quantity": 10, "account": ACCOUNT}))
            placed = h.sim.wait_for("placeOrder")
            order_id = placed.int("orderId")
            text = 'Order rejected - reason:"The account has no trading permissions"'
            since = h.mark()
            h.sim.notice(201, text, req_id=order_id)
            status = h.wait_message("orderStatus", since=since, orderId=order_id, completed=True)
            self.assertEqual(status["status"], "Cancelled")
            self.assertEqual(status["warningCode"], 201)
            self.assertIn("The account has no trading permissions", status["warning"])

    def test_broker_texts_with_control_characters_stay_valid_json(self):
        with Harness(ScriptedPeer(startup=True, accounts=ACCOUNT)) as h:
            connected(h)
            since = h.mark()
            h.sim.notice(2104, 'farm "usfarm"\tis\x0bOK\\')
            msg = h.wait_message("warning", since=since, errCode=2104)
            self.assertEqual(msg["msg"], 'farm "usfarm"\tis\x0bOK\\')

            # a line break in a broker text cannot start a forged message on a line of its own
            forged = 'lost\n{"msgType":"connection","status":1}\r\n'
            h.sim.notice(2105, forged)
            self.assertEqual(h.wait_message("warning", since=since, errCode=2105)["msg"], forged)
            self.assertEqual(h.find_messages("connection", since=since), [])


if __name__ == "__main__":
    unittest.main()

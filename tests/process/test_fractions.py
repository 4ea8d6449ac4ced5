"""Fractions of shares through the real binary, against the paper broker: an order of 10 filled in
0.5 + 9.5 reports both fills with their fraction and completes at once on its exact shares; a
position of 2.7 is reported as 2.7; a sell-all of an account holding 2.7 sells 2, tells the
parent once of the 0.7 it cannot sell, and ends."""

import re
import unittest

from harness import Harness
from sim.paper import PaperBroker
from test_disconnection import broker_order, fill_scenario, wait_until
from test_disconnection import order_line as away_order_line
from test_fills import ledger, missing_fills_requests
from test_orders import ACCOUNT, order_line, ready
from test_orders import scenario as plain_scenario

TIMEOUT = 15.0
SOLD = "!!!!!!!!!!!!!!!!!!!!!!!! SOLD EVERYTHING !!!!!!!!!!!!!!!!!!!!!!!!"


def scenario(fills=None, positions=None):
    sc = plain_scenario()
    sc["fills"] = dict({"shares": [0.5], "delayMs": 50}, **(fills or {}))
    if positions is not None:
        sc["positions"] = positions
    return sc


def raw_lines(h, msg_type):
    return [line for line in h.ostrel.lines
            if line.startswith('{"msgType":"%s"' % msg_type)]


class FractionalFills(unittest.TestCase):
    def test_fills_of_half_a_share_and_nine_and_a_half(self):
        cases = [{}, {"statusBeforeLastExecution": True}, {"commissionFirst": True}]
        for fills in cases:
            with self.subTest(fills=fills), Harness(PaperBroker(scenario(fills))) as h:
                ready(h)
                since = h.mark()
                h.send(order_line(quantity=10))
                done = h.wait_message("orderStatus", since=since, completed=True,
                                      timeout=TIMEOUT)
                order_id = done["orderId"]
                ours = [m for m in h.find_messages(since=since) if m.get("orderId") == order_id]

                self.assertEqual(sorted(ledger(ours, order_id).values()), [0.5, 9.5])
                self.assertEqual((done["status"], done["quantity"], done["filled"],
                                  done["remaining"], done["warning"]),
                                 ("Filled", 10, 10, 0, ""))
                # On the way the order shows its fraction.
                self.assertIn((0.5, 9.5), [(m["filled"], m["remaining"]) for m in ours
                                           if m["msgType"] == "orderStatus"])
                # Whole numbers as ever, fractions with their decimals.
                lines = [line for line in h.ostrel.lines if '"orderId":%d' % order_id in line]
                fills = [line for line in lines if line.startswith('{"msgType":"addTransaction"')]
                self.assertEqual(sorted(re.search(r'"quantity":([^,]*),', line).group(1)
                                        for line in fills), ["0.5", "9.5"])
                self.assertTrue(any('"quantity":10,' in line and '"filled":10,"remaining":0,'
                                    in line for line in lines), lines)
                # Complete on its own fills: no wait for missing fills, no request for them.
                self.assertEqual(missing_fills_requests(h.sim), 0)


    def test_the_rest_filled_while_away_completes_the_order_after_the_reconnection(self):
        # 0.5 reaches the parent, the 9.5 comes while ostrel is away: the new session's
        # executions (and, from server version 150, TWS's completed orders) bring it.
        for version in (157, 144):
            sc = fill_scenario(delay_ms=400, server_version=version)
            sc["fills"]["shares"] = [0.5]
            broker = PaperBroker(sc)
            with self.subTest(server_version=version), Harness(broker) as h:
                h.wait_message("accounts", timeout=TIMEOUT)
                h.send(away_order_line())
                placed = h.wait_message("orderStatus", status="PreSubmitted", timeout=TIMEOUT)
                order_id = placed["orderId"]
                first = h.wait_message("addTransaction", orderId=order_id, timeout=TIMEOUT)
                self.assertEqual(first["quantity"], 0.5)
                since = h.mark()
                broker.refuse()
                h.wait_message("connection", since=since, status=1, timeout=TIMEOUT)
                wait_until(lambda: broker_order(broker, order_id) == ("Filled", 10))
                broker.accept_again()
                done = h.wait_message("orderStatus", since=since, orderId=order_id,
                                      completed=True, timeout=TIMEOUT)
                self.assertEqual((done["status"], done["filled"], done["remaining"],
                                  done["warning"]), ("Filled", 10, 0, ""))
                fills = h.find_messages("addTransaction", orderId=order_id)
                self.assertEqual([f["quantity"] for f in fills], [0.5, 9.5])
                self.assertEqual(h.find_messages("updateTransaction", orderId=order_id), [])


class FractionalPositions(unittest.TestCase):
    def test_a_position_of_2_7_is_reported_as_2_7(self):
        positions = [{"account": ACCOUNT, "symbol": "SPY", "quantity": 2.7, "avgCost": 400.0}]
        with Harness(PaperBroker(scenario(positions=positions))) as h:
            accounts = ready(h)
            held = {p["ticker"]: p["quantity"] for a in accounts["accounts"]
                    if a["name"] == ACCOUNT for p in a["positions"]}
            self.assertEqual(held, {"SPY": 2.7})
            self.assertEqual(h.find_messages("position", ticker="SPY")[-1]["quantity"], 2.7)
            self.assertIn('"quantity":2.7,"avgCost"', raw_lines(h, "accounts")[-1])

    def test_sell_all_sells_the_whole_shares_and_reports_the_remainder_once(self):
        positions = [{"account": ACCOUNT, "symbol": "SPY", "quantity": 2.7, "avgCost": 400.0},
                     {"account": ACCOUNT, "symbol": "QQQ", "quantity": 5, "avgCost": 300.0}]
        broker = PaperBroker(scenario(fills={"shares": None, "parts": 1},
                                      positions=positions))
        with Harness(broker, startup_line="sellAll " + ACCOUNT) as h:
            h.wait_log(re.escape(SOLD), timeout=TIMEOUT)
            since = h.mark()
            h.send("checkAccounts;")
            accounts = h.wait_message("accounts", since=since, timeout=TIMEOUT)
            warnings = h.find_messages("warning")
            sold = [line for line in h.logs if line.endswith("] " + SOLD)]

        with broker.lock:
            placed = sorted((o.action, o.quantity, o.symbol) for o in broker.orders.values())
            held = {k[1]: v[0] for k, v in broker.positions.items()}
        self.assertEqual(placed, [("SELL", 2.0, "SPY"), ("SELL", 5.0, "QQQ")])
        self.assertEqual(held, {"SPY": 0.7, "QQQ": 0.0})
        self.assertEqual(warnings, [{
            "msgType": "warning", "account": ACCOUNT, "ticker": "SPY", "quantity": 0.7,
            "msg": "Sell-all of account %s leaves 0.7 shares of SPY: an order cannot sell less "
                   "than one share" % ACCOUNT}])
        self.assertEqual(len(sold), 10)
        book = {p["ticker"]: p["quantity"] for a in accounts["accounts"] if a["name"] == ACCOUNT
                for p in a["positions"]}
        self.assertEqual(book, {"SPY": 0.7, "QQQ": 0})


if __name__ == "__main__":
    unittest.main()

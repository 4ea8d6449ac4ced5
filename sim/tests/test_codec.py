"""The simulator's codec against the recorded wire vectors, in both directions."""

import json
import os
import re
import struct
import unittest

from sim import codec

REPO = os.environ.get("OSTREL_REPO") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
DATA = os.path.join(REPO, "tests", "data")


def load(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return json.load(f)


def typed(text, kind):
    """The Python value a caller would pass for a field, where that value reproduces the text;
    otherwise the text itself (e.g. "0.0", or an unset value written as DBL_MAX text)."""
    try:
        if kind in ("int", "long", "int?"):
            v = int(text)
        elif kind in ("double", "double?", "decimal"):
            v = float(text)
        elif kind == "bool":
            v = text == "1"
            if text not in ("0", "1"):
                return text
        else:
            return text
    except ValueError:
        return text
    return v if codec.fmt(v) == text else text


def values_of(vector):
    """Labelled values of a server vector, repeated groups as lists of element dicts."""
    values = {}
    for label, kind, text in zip(vector["labels"], vector["types"], vector["fields"]):
        if kind in ("msgId", "version", "count"):
            continue
        m = re.match(r"^(.*)\.(\d+)\.([^.]+)$", label)
        if m:
            items = values.setdefault(m.group(1), [])
            idx = int(m.group(2))
            while len(items) <= idx:
                items.append({})
            items[idx][m.group(3)] = typed(text, kind)
        else:
            values[label] = typed(text, kind)
    return values


class ServerMessageEncoding(unittest.TestCase):
    def test_every_vector_encodes_to_its_fields(self):
        vectors = load("server-messages.json")["vectors"]
        self.assertTrue(vectors)
        for v in vectors:
            with self.subTest(v["name"]):
                name = v["name"].split(".")[0]
                fields = codec.encode(name, values_of(v))
                self.assertEqual(fields, v["fields"])

    def test_defaults_give_a_realistic_open_order(self):
        # What the paper broker sends for a plain market order: only the values it knows.
        v = next(x for x in load("server-messages.json")["vectors"]
                 if x["name"] == "openOrder.stk_mkt_presubmitted")
        given = {k: val for k, val in values_of(v).items()
                 if k.startswith("contract.") or k in (
                     "orderId", "order.action", "order.totalQuantity", "order.orderType",
                     "order.account", "order.permId", "orderState.status")}
        self.assertEqual(codec.encode("openOrder", given), v["fields"])

    def test_frame_is_length_prefixed_nul_terminated(self):
        data = codec.frame(["9", "1", "1"])
        self.assertEqual(data, b"\x00\x00\x00\x069\x001\x001\x00")
        reader = codec.FrameReader()
        reader.feed(data[:5])
        self.assertEqual(reader.frames(), [])
        reader.feed(data[5:] + codec.frame(["62", "1"]))
        self.assertEqual([codec.split_fields(p) for p in reader.frames()],
                         [["9", "1", "1"], ["62", "1"]])

    def test_implausible_length_is_refused(self):
        reader = codec.FrameReader()
        reader.feed(struct.pack(">I", codec.MAX_FRAME + 1))
        with self.assertRaises(codec.ProtocolError):
            reader.frames()


class RequestDecoding(unittest.TestCase):
    def test_every_request_vector_decodes_to_its_labels(self):
        vectors = load("requests.json")["vectors"]
        for v in vectors:
            with self.subTest(v["name"]):
                fields = v.get("vendorFields", v["fields"])
                req = codec.decode_request(fields)
                self.assertIsNone(req.error)
                self.assertEqual(req.msg_id, v["msgId"])
                self.assertEqual(req.name, v["name"].split(".")[0])
                for i, label in enumerate(v["labels"][1:], start=1):
                    if label in ("conditionsCount",):
                        continue
                    self.assertEqual(req.get(label, None), fields[i], label)

    def test_request_encoder_reproduces_vendor_fields(self):
        # The encoder tests use it to play the client; it must agree with the decoder.
        for v in load("requests.json")["vectors"]:
            with self.subTest(v["name"]):
                fields = v.get("vendorFields", v["fields"])
                req = codec.decode_request(fields)
                values = dict(req.values)
                version = values.pop("version", None)
                self.assertEqual(codec.request_fields(req.name, values, version), fields)

    def test_place_order_table_positions(self):
        table = load("requests.json")["placeOrderFieldTable"]
        v = next(x for x in load("requests.json")["vectors"]
                 if x["name"] == "placeOrder.d_fa_profile")
        req = codec.decode_request(v["vendorFields"])
        self.assertEqual(len(table), len(v["vendorFields"]))
        self.assertEqual(req["order.faProfile"], "BUY_SPY")
        self.assertEqual(req["order.account"], "F1234567")
        self.assertEqual(req.float("order.totalQuantity"), 10.0)

    def test_malformed_frames_come_back_with_an_error(self):
        cases = [
            ([], "empty"),
            (["x"], "unknown"),
            (["777", "1"], "unknown"),
            (["4", "1"], "cancelOrder"),           # too short
            (["61", "1", "extra"], "reqPositions"),  # too long
        ]
        for fields, name in cases:
            with self.subTest(fields):
                req = codec.decode_request(fields)
                self.assertEqual(req.name, name)
                self.assertIsNotNone(req.error)


class OlderServerVersions(unittest.TestCase):
    """What changes below 157, as a server of that version writes and reads it."""

    def test_layouts_follow_the_server_version(self):
        status = {"orderId": 5, "status": "Submitted", "whyHeld": "", "mktCapPrice": 0.0}
        self.assertEqual(codec.encode("orderStatus", status)[:2], ["3", "5"])
        old = codec.encode("orderStatus", status, sv=130)
        self.assertEqual(old[:3], ["3", "6", "5"])  # the version field, and no mktCapPrice
        self.assertEqual(len(old), len(codec.encode("orderStatus", status)))
        execution = codec.encode("execDetails", {}, sv=120)
        self.assertEqual(execution[1], "10")  # and no lastLiquidity
        self.assertEqual(len(execution), len(codec.encode("execDetails", {})))
        # The 24 fields the open order gained from 102 on, and the version field below 145.
        self.assertEqual(len(codec.encode("openOrder", {}, sv=100)),
                         len(codec.encode("openOrder", {})) - 24 + 1)
        for name, first in (("replaceFAEnd", 157), ("completedOrdersEnd", 150),
                            ("accountUpdateMultiEnd", 103)):
            codec.encode(name, {}, sv=first)
            with self.assertRaises(ValueError):
                codec.encode(name, {}, sv=first - 1)

    def test_requests_decode_at_every_version(self):
        order = {"orderId": 7, "contract.symbol": "SPY", "order.action": "BUY",
                 "order.totalQuantity": 10, "order.orderType": "MKT", "order.faProfile": "P"}
        for sv in (100, 102, 103, 120, 144, 145, 151, 157):
            with self.subTest(sv=sv):
                fields = codec.request_fields("placeOrder", order, sv=sv)
                self.assertEqual(fields[1] == "45", sv < 145)
                req = codec.decode_request(fields, sv)
                self.assertIsNone(req.error)
                self.assertEqual((req.int("orderId"), req.get("order.faProfile")), (7, "P"))
                replace = codec.request_fields("replaceFA", {"faDataType": 2, "cxml": "<x/>",
                                                             "reqId": 9}, sv=sv)
                self.assertEqual(len(replace), 5 if sv >= 157 else 4)
                self.assertIsNone(codec.decode_request(replace, sv).error)
        # A request the server version does not know comes back with its error.
        req = codec.decode_request(["99", "0"], 149)
        self.assertEqual(req.name, "reqCompletedOrders")
        self.assertIn("does not exist at server version 149", req.error)


class Handshake(unittest.TestCase):
    def test_vendor_handshake_bytes_and_reply(self):
        hs = load("requests.json")["handshake"]
        raw = bytes.fromhex(hs["vendor157"]["allBytesHex"])
        self.assertEqual(codec.handshake_bytes(100, 157), raw)
        payload = raw[len(codec.HANDSHAKE_PREFIX) + 4:]
        self.assertEqual(codec.parse_version_payload(payload), (100, 157, ""))
        self.assertEqual(codec.parse_version_payload(b"v100..193 +PACEAPI"), (100, 193, "+PACEAPI"))
        self.assertEqual(codec.choose_version(100, 157), 157)
        self.assertEqual(codec.choose_version(100, 150), 150)
        self.assertEqual(codec.choose_version(100, 193, 151), 151)
        with self.assertRaises(codec.ProtocolError):
            codec.parse_version_payload(b"x100")


if __name__ == "__main__":
    unittest.main()

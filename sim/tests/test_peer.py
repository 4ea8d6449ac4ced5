"""The scripted peer as a test uses it: hand-shake variants, recording, faults."""

import socket
import unittest

from sim import codec
from sim.peer import ScriptedPeer
from sim.tests.client import Client


class ScriptedPeerTest(unittest.TestCase):
    def test_startup_answers_and_recording(self):
        with ScriptedPeer(startup=True, accounts="F1,U1,U2", next_id=7) as peer:
            c = Client(peer.port)
            self.assertEqual(c.server_version, "157")
            c.send("startApi", clientId=0, optionalCapabilities="", version=2)
            frames = [c.next_frame(), c.next_frame()]
            self.assertIn(["9", "1", "7"], frames)
            self.assertIn(["15", "1", "F1,U1,U2"], frames)
            c.send("reqAccountUpdatesMulti", reqId=8, account="U1", modelCode="",
                   ledgerAndNLV=False)
            self.assertEqual(c.next_frame(), ["74", "1", "8"])
            req = peer.wait_for("reqAccountUpdatesMulti", account="U1")
            self.assertEqual(req.int("reqId"), 8)
            self.assertEqual(req.fields, ["76", "1", "8", "U1", "", "0"])
            peer.send("tickPrice", tickerId=3, field=1, price=1.5, size=10, attrMask=0)
            self.assertEqual(c.next_frame(), ["1", "6", "3", "1", "1.5", "10", "0"])
            peer.send_fields(["4", "2", "-1", "2104", "ok"])
            self.assertEqual(c.next_frame(), ["4", "2", "-1", "2104", "ok"])
            with self.assertRaises(AssertionError):
                peer.wait_for("placeOrder", timeout=0.2)
            c.close()

    def test_version_never_above_the_clients(self):
        for server, client_hi, expected in [(157, 157, "157"), (157, 150, "150"),
                                            (120, 157, "120")]:
            with self.subTest(server=server, client_hi=client_hi):
                with ScriptedPeer(server_version=server) as peer:
                    c = Client(peer.port, hi=client_hi)
                    self.assertEqual(c.server_version, expected)
                    c.close()

    def test_drop_refuse_and_accept_again(self):
        with ScriptedPeer() as peer:
            c = Client(peer.port)
            self.assertTrue(peer.wait_connected())
            peer.drop()
            self.assertIsNone(c.next_frame())
            c.close()
            peer.refuse_connections()
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", peer.port), timeout=2)
            peer.accept_connections()
            c2 = Client(peer.port)
            self.assertEqual(c2.server_version, "157")
            c2.close()

    def test_silent_peer_never_answers_the_handshake(self):
        with ScriptedPeer(silent=True) as peer:
            with socket.create_connection(("127.0.0.1", peer.port), timeout=2) as s:
                s.sendall(codec.handshake_bytes())
                s.settimeout(0.3)
                with self.assertRaises(socket.timeout):
                    s.recv(100)

    def test_garbage_is_recorded_not_fatal(self):
        with ScriptedPeer(startup=True) as peer:
            c = Client(peer.port)
            c.send_fields(["777", "x"])
            c.send_fields(["4", "1"])
            c.send("reqPositions")
            self.assertEqual(c.next_frame(), ["62", "1"])
            names = [r.name for r in peer.received()]
            self.assertEqual(names, ["unknown", "cancelOrder", "reqPositions"])
            self.assertIsNotNone(peer.received("cancelOrder")[0].error)
            c.close()


if __name__ == "__main__":
    unittest.main()

"""ostrel's connection to the broker, as the parent sees it."""

import unittest

from harness import Harness
from sim.peer import ScriptedPeer


class Handshake(unittest.TestCase):
    def test_connects_then_reports_the_dropped_connection(self):
        with Harness(ScriptedPeer(startup=True)) as h:
            self.assertEqual(h.wait_message("version"), {"msgType": "version", "major": 3,
                                                         "minor": 2})
            h.wait_message("connection", status=3)
            start = h.sim.wait_for("startApi")
            self.assertEqual(start.int("clientId"), 0)
            self.assertEqual(h.sim.conn.client_range, (100, 157))
            # the start-up download follows the two hand-shake answers
            h.sim.wait_for("reqPositions")

            after = h.mark()
            # drops the connection and keeps ostrel from reconnecting at once
            h.sim.refuse_connections()
            h.wait_message("connection", since=after, status=1)
            self.assertEqual(h.find_messages("connection", since=after, status=3), [])

    def test_lower_server_version_is_accepted(self):
        with Harness(ScriptedPeer(startup=True, server_version=151)) as h:
            h.wait_message("connection", status=3)
            self.assertEqual(h.sim.conn.server_version, 151)
            h.sim.wait_for("startApi")


if __name__ == "__main__":
    unittest.main()

"""The single-operation modes on a queue left by an earlier run: -queueinfo, -send all, -delete."""

import os
import re
import unittest

from e2e_harness import E2ETestCase, SLOT_DONE, SLOT_EMPTY, SLOT_READY


class QueueModesTest(E2ETestCase):
    def make_queue(self):
        """A run whose results cannot be returned: units 1 and 2 stay DONE in slots 1 and 2, and
        unit 3 (a long one) is READY in slot 3 when the client is stopped."""
        self.server.control({"cmd": "fault", "on": "results", "ack": 444, "times": -1})
        self.client.start()
        self.wait_work_replies(2)
        self.server.control({"cmd": "set", "unit": {"run_ms": 60000}})
        self.wait_work_replies(3)
        self.client.wait_core_running()
        self.wait_log("Working on Unit 03")
        self.client.stop()
        self.server.control({"cmd": "clear_faults"}, {"cmd": "set", "unit": {"run_ms": 0}})
        self.assertEqual(self.server.accepted_serials(), [])
        self.assertIn("- Error: Could not transmit unit 02", self.client.log())
        current, statuses = self.client.queue()
        self.assertEqual((current, statuses[1:4]), (3, [SLOT_DONE, SLOT_DONE, SLOT_READY]),
                         self.tail())

    def test_queueinfo_send_all_and_delete(self):
        self.make_queue()
        works = len(self.server.entries("work"))
        uploads = len(self.server.entries("results"))

        # -queueinfo lists every slot and ends the client; nothing goes to the server.
        before = len(self.client.log())
        self.assert_clean_shutdown(self.client.run_to_end("-queueinfo"))
        listing = self.client.log()[before:]
        self.assertIn("Queue Status:", listing)
        self.assertIn("CURRENT QUEUE:", listing)
        self.assertNotIn("+ Benchmarking", listing)
        lines = {int(m.group(1)): m.group(0) for m in re.finditer(r"(?m)^(\d\d) .*$", listing)}
        self.assertEqual(sorted(lines), list(range(10)), listing)
        self.assertRegex(lines[1], r"^01  DONE .*\(a0\) 127\.0\.0\.1:\d+ .*->")
        self.assertRegex(lines[2], r"^02  DONE ")
        self.assertRegex(lines[3], r"^03 \*READY .*\(a0\) .* \| ")
        for slot in (0, 4, 5, 6, 7, 8, 9):
            self.assertRegex(lines[slot], r"^%02d  EMPTY\s*$" % slot)
        self.assertEqual(len(self.server.entries("results")), uploads)

        # -send all returns both finished units and ends the client.
        before = len(self.client.log())
        self.assert_clean_shutdown(self.client.run_to_end("-send", "all"))
        self.assertIn("Attempting to return result(s) to server...", self.client.log()[before:])
        self.assertNotIn("- Failed to send all units", self.client.log()[before:])
        self.assertEqual(sorted(self.server.accepted_serials()), [1, 2])
        self.assertEqual(self.client.completed_units(), 2)
        _, statuses = self.client.queue()
        self.assertEqual(statuses[1:4], [SLOT_EMPTY, SLOT_EMPTY, SLOT_READY])
        for slot in (1, 2):
            self.assertFalse(os.path.exists(self.client.path("work", "wuresults_%02d.dat" % slot)))

        # -delete 3 removes the unfinished unit with its files through the core's clean-up.
        self.assertTrue(os.path.exists(self.client.path("work", "wudata_03.dat")))
        before = len(self.client.log())
        self.assert_clean_shutdown(self.client.run_to_end("-delete", "3"))
        self.assertIn("Deleting work unit #3 from work queue...", self.client.log()[before:])
        self.assertNotIn("- Failed to delete", self.client.log()[before:])
        _, statuses = self.client.queue()
        self.assertEqual(statuses, [SLOT_EMPTY] * 10)
        self.assertFalse(os.path.exists(self.client.path("work", "wudata_03.dat")))

        # None of the single operations fetched work.
        self.assertEqual(len(self.server.entries("work")), works)
        self.assert_no_request_errors()


if __name__ == "__main__":
    unittest.main()

"""A core that crashes or rejects its unit: the unit is deleted and new work is fetched."""

import os
import unittest

from e2e_harness import E2ETestCase, SLOT_EMPTY, SLOT_READY, wait_until


class CoreFailureTest(E2ETestCase):
    def run_failing_unit(self, unit_fields, status_line, reaction_lines):
        self.server.control({"cmd": "fault", "on": "work", "unit": unit_fields})
        self.client.start()
        self.wait_work_replies(1)
        self.wait_log(status_line)
        # The failed unit is deleted through the core's clean-up and a new one takes its place.
        self.wait_work_replies(2)
        wait_until(lambda: self.client.queue()[0] == 2 and self.client.queue()[1][2] == SLOT_READY,
                   "the new unit in slot 2, the current one")
        log = self.client.log()
        for line in reaction_lines:
            self.assertIn(line, log, self.tail())
        self.assertIn("Deleting current work unit & continuing...", log)
        self.assertNotIn("Attempting to download new core", log)
        self.assertNotIn("Sending work to server", log)
        self.assertTrue(self.client.running(), "the client goes on after a failed unit")
        self.assertEqual(self.server.entries("results"), [], "nothing of the failed unit was sent")
        self.assertFalse(os.path.exists(self.client.path("work", "wudata_01.dat")))
        current, statuses = self.client.queue()
        self.assertEqual((current, statuses[1], statuses[2]), (2, SLOT_EMPTY, SLOT_READY))
        self.assertEqual(self.server.work_replies()[1]["reply"]["unit_serial"], 2)
        self.client.stop()
        self.assert_no_request_errors()
        return log

    def test_crashing_core(self):
        # Scenario 2 aborts after the first progress report: signal 6, read as 128 + 6.
        log = self.run_failing_unit({"scenario": 2}, "CoreStatus = 86 (134)",
                                    ["Crashing as the unit asks",
                                     "Client-core communications error: ERROR 0x86"])
        self.assertEqual(log.count("Deleting current work unit & continuing..."), 1)

    def test_core_rejecting_unit_format(self):
        log = self.run_failing_unit(
            {"scenario": 1, "exit_code": 111}, "CoreStatus = 6F (111)",
            ["+ The core could not recognize the format of the provided work file."])
        self.assertNotIn("Client-core communications error", log)


if __name__ == "__main__":
    unittest.main()

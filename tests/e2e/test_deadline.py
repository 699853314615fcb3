"""A unit whose deadline passes while its core runs is interrupted, deleted and replaced."""

import os
import unittest

from e2e_harness import E2ETestCase, SLOT_EMPTY

# Deadline of the first unit: short enough to pass while its core runs.
SHORT_DEADLINE_S = 4
# Run time of the first unit: far beyond the deadline.
LONG_RUN_MS = 60000


class DeadlineTest(E2ETestCase):
    def test_passed_deadline_interrupts_core_and_moves_on(self):
        self.server.control({"cmd": "fault", "on": "work", "deadline": SHORT_DEADLINE_S,
                             "unit": {"run_ms": LONG_RUN_MS}})
        self.client.start()
        self.wait_work_replies(1)
        first_core = self.client.wait_core_running()
        # The replacement unit is a normal one and is returned.
        self.wait_accepted(1)
        self.wait_log("Thank you for your contribution")

        log = self.client.log()
        self.assertIn("Unit 1's deadline (", log, self.tail())
        # Announced and signalled once, although progress lines kept coming while the core stopped.
        self.assertEqual(log.count(") has passed."), 1, self.tail())
        self.assertEqual(log.count("Going to interrupt core and move on to next unit..."), 1)
        self.assertIn("CoreStatus = 66 (102)", log)
        self.assertNotIn("Shutdown requested by user", log)
        self.assertTrue(self.client.running(), "the client went on after the interrupted unit")
        # The core of the first unit stopped on the signal, long before its run time.
        self.assertIn("Stopped by signal", log)
        self.assertFalse(set(first_core) & set(self.client.core_pids()))

        replies = self.server.work_replies()
        self.assertEqual(replies[0]["reply"]["deadline"], SHORT_DEADLINE_S)
        self.assertEqual(self.server.accepted_serials()[0], 2, "the second unit replaced the first")
        self.assertNotIn(1, [serial for serial, _ in self.server.acks()],
                         "no results of the interrupted unit were sent")
        # The interrupted unit's slot was emptied and its files removed.
        _, statuses = self.client.queue()
        self.assertEqual(statuses[1], SLOT_EMPTY)
        self.assertFalse(os.path.exists(self.client.path("work", "wudata_01.dat")))
        self.client.stop()
        self.assert_no_request_errors()


if __name__ == "__main__":
    unittest.main()

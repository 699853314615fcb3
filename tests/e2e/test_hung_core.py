"""A core that hangs past its unit's deadline is stopped, killed when it ignores signal 2, and its
unit is deleted and replaced."""

import os
import re
import unittest

from e2e_harness import E2ETestCase, WAIT_LIMIT_S

# Deadline of the first unit: short enough to pass while its core hangs.
SHORT_DEADLINE_S = 4
# Scenarios of the sample core: wait silently (stopping on signal 2), and hang ignoring signals.
SCENARIO_SILENT_WAIT = 1
SCENARIO_HANG = 3
# Run time of the silent unit: far beyond the deadline.
SILENT_RUN_MS = 600000
# A core that ignores the interrupt is killed a minute after it; the replacement unit then runs.
KILL_WAIT_LIMIT_S = WAIT_LIMIT_S + 60
DEADLINE_LINE = re.compile(r"^\[(\d\d):(\d\d):(\d\d)\] Unit \d+'s deadline \(.*\) has passed\.$", re.M)
KILL_LINE = re.compile(r"^\[(\d\d):(\d\d):(\d\d)\] - Core has not stopped 60 seconds after the "
                       r"interrupt; ending it\.$", re.M)


def seconds_of_day(match):
    hours, minutes, seconds = (int(part) for part in match.groups())
    return hours * 3600 + minutes * 60 + seconds


class HungCoreTest(E2ETestCase):
    def run_overdue_unit(self, unit, limit):
        """The first unit's core hangs past its deadline; returns the client's log once the
        replacement unit has been accepted."""
        self.server.control({"cmd": "fault", "on": "work", "deadline": SHORT_DEADLINE_S, "unit": unit})
        self.client.start()
        self.wait_work_replies(1)
        first_core = self.client.wait_core_running()
        self.wait_accepted(1, limit=limit)

        log = self.client.log()
        self.assertEqual(len(DEADLINE_LINE.findall(log)), 1, self.tail())
        self.assertEqual(log.count("Going to interrupt core and move on to next unit..."), 1)
        self.assertIn("CoreStatus = 66 (102)", log)
        self.assertNotIn("Shutdown requested by user", log)
        self.assertTrue(self.client.running(), "the client went on after the hung unit")
        self.assertFalse(set(first_core) & set(self.client.core_pids()))
        self.assertEqual(self.server.accepted_serials()[0], 2, "the second unit replaced the first")
        self.assertNotIn(1, [serial for serial, _ in self.server.acks()])
        return log, first_core

    def test_silent_core_is_interrupted_at_its_deadline(self):
        log, _ = self.run_overdue_unit({"scenario": SCENARIO_SILENT_WAIT, "run_ms": SILENT_RUN_MS},
                                    WAIT_LIMIT_S)
        self.assertIn("Stopped by signal 2", log)
        self.assertIsNone(KILL_LINE.search(log))
        self.client.stop()
        self.assert_no_request_errors()

    def test_core_ignoring_the_interrupt_is_killed_a_minute_later(self):
        log, killed_cores = self.run_overdue_unit({"scenario": SCENARIO_HANG}, KILL_WAIT_LIMIT_S)
        self.assertIn("Hanging as the unit asks", log)
        interrupted = DEADLINE_LINE.search(log)
        killed = KILL_LINE.search(log)
        self.assertIsNotNone(killed, self.tail())
        self.assertGreaterEqual((seconds_of_day(killed) - seconds_of_day(interrupted)) % 86400, 60)
        # The killed core could not remove its semaphores; the client did when it reaped it.
        for pid in killed_cores:
            for suffix in ("-SIGTERM", "-SIGINT"):
                self.assertFalse(os.path.exists("/dev/shm/sem.%016X%s" % (pid, suffix)), pid)
        self.client.stop()
        self.assert_no_request_errors()


if __name__ == "__main__":
    unittest.main()

"""A core that crashes or rejects its unit: the unit is deleted and new work is fetched. A core
stopped by another process only interrupts its unit, which runs on from its checkpoint."""

import os
import re
import signal
import unittest

from e2e_harness import E2ETestCase, SLOT_EMPTY, SLOT_READY, wait_until

# Run time of the unit whose core is stopped from outside: long enough for several checkpoints.
INTERRUPTED_RUN_MS = 6000
CHECKPOINT_LINE = "Writing local files (checkpoint at step"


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

    def test_core_stopped_from_outside_resumes_its_unit(self):
        # A pause and a resume end nothing; a kill and a terminate from outside each interrupt the
        # run, which starts again from the last checkpoint, and the unit is returned in the end.
        self.server.control({"cmd": "set", "unit": {"run_ms": INTERRUPTED_RUN_MS}})
        self.client.start()
        core = self.client.wait_core_running()[0]
        self.wait_log(CHECKPOINT_LINE)
        os.kill(core, signal.SIGSTOP)
        os.kill(core, signal.SIGCONT)
        ends = [("SIGKILL", signal.SIGKILL), ("SIGTERM", signal.SIGTERM)]
        for number, (name, sig) in enumerate(ends, start=1):
            self.wait_log(CHECKPOINT_LINE, count=self.client.log().count(CHECKPOINT_LINE) + 1)
            os.kill(core, sig)
            self.wait_log("CoreStatus = %X (%d)" % (128 + sig, 128 + sig))
            self.wait_log("+ Core ended by %s (signal %d) from outside; running the unit again from "
                          "its checkpoint" % (name, sig))
            wait_until(lambda: [p for p in self.client.core_pids() if p != core], "the core started again")
            core = [p for p in self.client.core_pids() if p != core][0]
            self.wait_log("Resuming from the checkpoint at step", count=number)
        self.wait_accepted(1)
        self.wait_log("CoreStatus = 64 (100)")
        log = self.client.log()
        self.client.stop()
        self.assertEqual(self.server.accepted_serials()[0], 1)
        self.assertEqual(log.count("CoreStatus = "), 3, self.tail())
        for absent in ("Deleting current work unit", "Client-core communications error",
                       "Attempting to download new core", "Starting from the unit's initial state\n" * 2):
            self.assertNotIn(absent, log)
        steps = [int(m) for m in re.findall(r"Resuming from the checkpoint at step (\d+)", log)]
        self.assertEqual(len(steps), 2)
        self.assertLess(steps[0], steps[1], "each run went on from a later checkpoint")
        self.assert_no_request_errors()


if __name__ == "__main__":
    unittest.main()

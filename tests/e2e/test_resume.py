"""A client stopped while its core runs continues the same unit when it is started again: the
READY unit of queue.dat is resumed from its checkpoint and returned, not fetched anew."""

import re
import signal
import unittest

from e2e_harness import E2ETestCase, SLOT_EMPTY, SLOT_READY, wait_until

# Run time of the unit: long enough to stop the first run in the middle of it.
RUN_MS = 6000


class ResumeTest(E2ETestCase):
    def test_ready_unit_is_continued_after_restart(self):
        self.server.control({"cmd": "set", "unit": {"run_ms": RUN_MS}})
        first = self.client.start()
        cores = self.client.wait_core_running()
        self.wait_log("Writing local files (checkpoint at step", count=2)
        first.send_signal(signal.SIGTERM)
        self.assert_clean_shutdown(self.client.wait_exit())
        # The client does not wait for its core; the core stops on its signal with a checkpoint.
        self.assertIn(self.client.reap(cores[0]), (102, None))
        self.assertIn("Stopped by signal 2; exiting.", self.client.core_log(1))
        current, statuses = self.client.queue()
        self.assertEqual((current, statuses[1]), (1, SLOT_READY))
        self.assertEqual(len(self.server.entries("work")), 1)
        self.assertEqual(self.server.entries("results"), [])
        # Units issued from now on are quick; the first one keeps the run time it was issued with.
        self.server.control({"cmd": "set", "unit": {"run_ms": 0}})

        before = len(self.client.log())
        self.client.start()
        self.wait_accepted(1)
        self.wait_log("Thank you for your contribution")
        # The counter is written just after the acknowledgement has been read.
        wait_until(lambda: self.client.completed_units() >= 1, "the completed unit counted")
        wait_until(lambda: self.client.queue()[1][1] == SLOT_EMPTY, "the returned unit's slot emptied")
        self.client.stop()

        second_run = self.client.log()[before:]
        self.assertRegex(second_run, r"Working on Unit 01 ")
        match = re.search(r"Resuming from the checkpoint at step (\d+) of (\d+)", second_run)
        self.assertIsNotNone(match, self.tail())
        self.assertGreater(int(match.group(1)), 0)
        self.assertLess(int(match.group(1)), int(match.group(2)))
        self.assertNotIn("Starting from the unit's initial state", second_run)
        # The unit came back from the first run's queue: its results were accepted before any
        # further work was asked for.
        self.assertEqual(self.server.accepted_serials()[0], 1)
        journal = self.server.journal()
        accepted_seq = next(e["seq"] for e in journal if e["kind"] == "results")
        works_before = [e for e in journal if e["kind"] == "work" and e["seq"] < accepted_seq]
        self.assertEqual(len(works_before), 1, "the unit was not fetched again")
        self.assertEqual(self.client.completed_units(), 1)
        _, statuses = self.client.queue()
        self.assertEqual(statuses[1], SLOT_EMPTY)
        self.assert_no_request_errors()


if __name__ == "__main__":
    unittest.main()

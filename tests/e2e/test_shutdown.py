"""The client shut down from outside while its core runs: by SIGINT, by SIGTERM and by another
process releasing one of its named semaphores. Each time the core is stopped with signal 2 (it
ends with 102), nothing is left running, the log ends with the shutdown line and the status is 0."""

import os
import signal
import unittest

from e2e_harness import (CORE_STOPPED, SIGTERM_LINE, SLOT_READY, E2ETestCase, client_semaphores,
                         release_semaphore, wait_until)

ACTIVATE_LINE = "***** Got an Activate signal (15) from OS"


class ShutdownTest(E2ETestCase):
    def shut_down(self, deliver, expected_line, *args):
        self.server.control({"cmd": "set", "unit": {"run_ms": 60000}})
        client = self.client.start("-verbosity", "6", *args)
        cores = self.client.wait_core_running()
        self.assertEqual(len(cores), 1)
        # The core has set up its own signal handlers once it reports where it starts from.
        self.wait_log("Starting from the unit's initial state")
        semaphores = client_semaphores(client.pid)
        self.assertEqual([os.path.exists(path) for path in semaphores], [True, True])
        deliver(client.pid)

        status = self.client.wait_exit()
        self.assert_clean_shutdown(status)
        log = self.client.log()
        self.assertIn(expected_line, log)
        self.assertEqual(log.count("Quillwork Client Shutdown."), 1)
        # None: the client's last poll caught the core's end just before the client ended.
        self.assertIn(self.client.reap(cores[0]), (CORE_STOPPED, None), "core stopped by signal 2")
        self.assertIn("Stopped by signal 2; exiting.", self.client.core_log(1))
        self.assertEqual(self.client.core_pids(), [])
        # The unit stays in the queue for the next run, and nothing was returned for it.
        current, statuses = self.client.queue()
        self.assertEqual((current, statuses[1]), (1, SLOT_READY))
        self.assertEqual(self.server.entries("results"), [])
        # The client removed its semaphores when it ended.
        self.assertEqual([os.path.exists(path) for path in semaphores], [False, False])
        self.assert_no_request_errors()

    def test_sigint(self):
        self.shut_down(lambda pid: os.kill(pid, signal.SIGINT), SIGTERM_LINE)

    def test_sigterm(self):
        self.shut_down(lambda pid: os.kill(pid, signal.SIGTERM), SIGTERM_LINE)

    def test_release_of_sigterm_semaphore(self):
        def deliver(pid):
            name = release_semaphore(pid, "-SIGTERM")
            self.assertEqual(name, "/%016X-SIGTERM" % pid)

        self.shut_down(deliver, SIGTERM_LINE)

    def test_release_of_sigint_semaphore(self):
        self.shut_down(lambda pid: release_semaphore(pid, "-SIGINT"), ACTIVATE_LINE)

    def test_sighup(self):
        # The terminal going away ends a client that does not run as a service.
        self.shut_down(lambda pid: os.kill(pid, signal.SIGHUP), SIGTERM_LINE)

    def test_sighup_ignored_in_service_mode(self):
        def deliver(pid):
            os.kill(pid, signal.SIGHUP)
            # The core goes on reporting progress with its client still there...
            progress = self.client.core_log(1).count("Finished ")
            wait_until(lambda: self.client.core_log(1).count("Finished ") >= progress + 3,
                       "more progress of the core")
            self.assertTrue(self.client.running(), "SIGHUP ended a client in service mode")
            self.assertNotIn(SIGTERM_LINE, self.client.log())
            # ...until it is stopped for real.
            os.kill(pid, signal.SIGTERM)

        self.shut_down(deliver, SIGTERM_LINE, "-service", "-verbosity", "8")
        # The core was told as well (the command line as logged at level 8, byte for byte).
        self.assertIn("- Calling 'QwkCore_a0.exe -dir work/ -suffix 01 -service -lifeline %d\n'"
                      % self.client.process.pid, self.client.log())

    def test_service_mode_waits_for_its_core(self):
        # Steps of a large unit take long, so the core is inside one when the client hears the stop.
        # A service manager ends whatever is left of the service as soon as the client has gone; in
        # service mode the client therefore ends only after its core has checkpointed and ended.
        self.server.control({"cmd": "set", "unit": {"particles": 10000, "steps": 100}})
        client = self.client.start("-service", "-verbosity", "6")
        self.client.wait_core_running()
        wait_until(lambda: "Finished 2 of 100 steps" in self.client.core_log(1), "core progress")
        os.kill(client.pid, signal.SIGTERM)
        status = self.client.wait_exit(limit=90.0)
        # What the service manager does the moment the client has gone.
        left = self.client.kill_leftover_cores(grace=0)
        self.assertEqual(left, [], "the core still ran when its client ended")
        self.assert_clean_shutdown(status)
        self.assertEqual(self.client.log().count("Quillwork Client Shutdown."), 1)
        self.assertIn("Stopped by signal 2; exiting.", self.client.core_log(1))
        self.assertTrue(os.path.getsize(self.client.path("work", "current.xyz")) > 0)
        current, statuses = self.client.queue()
        self.assertEqual((current, statuses[1]), (1, SLOT_READY))
        # The core's last lines reach the client's log (and so the journal) before its last line.
        log = self.client.log()
        stop_line = log.find("Stopped by signal 2; exiting.")
        self.assertGreater(stop_line, 0, self.tail())
        self.assertLess(stop_line, log.rfind("Quillwork Client Shutdown."), self.tail())

    def test_journal_priorities_only_when_standard_output_is_the_journal(self):
        # The journal reads "<N>" at a line start as the line's priority; a console file gets the
        # lines as they are, also when the variable names another stream.
        cases = [("the journal", True), ("another stream", False)]
        for what, matching in cases:
            with self.subTest(what):
                path = os.path.join(self.root, "journal-%s.txt" % matching)
                with open(path, "wb") as console:
                    facts = os.fstat(console.fileno())
                    self.client.env["JOURNAL_STREAM"] = "%d:%d" % (facts.st_dev, facts.st_ino + (0 if matching else 1))
                    self.client.start("-delete", "5", console=console)
                self.assertEqual(self.client.wait_exit(), 0)
                with open(path, errors="replace") as f:
                    lines = f.read().split("\n")[:-1]
                prefixed = [line for line in lines if line[:3] in ("<3>", "<4>", "<6>")]
                if not matching:
                    self.assertEqual(prefixed, [], lines)
                    continue
                self.assertEqual(prefixed, lines, "every line starts with its priority")
                self.assertIn("<3>[", "\n".join(l for l in lines if "Failed to delete the requested work unit" in l))
                self.assertTrue(any(l.startswith("<6>") and "Deleting work unit #5" in l for l in lines), lines)
        # The log file keeps its lines as they were.
        self.assertNotIn("<6>", self.client.log())
        del self.client.env["JOURNAL_STREAM"]


if __name__ == "__main__":
    unittest.main()

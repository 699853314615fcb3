"""The client's console goes away while it runs: its standard output and error are a pipe whose
reader closes, before the client writes anything or after it has started a core. The client goes
on working, the cores it starts afterwards write into /dev/null instead of the dead pipe, and a
stop request still ends it in order."""

import os
import select
import signal
import time
import unittest

from e2e_harness import (CORE_STOPPED, SIGTERM_LINE, WAIT_LIMIT_S, E2ETestCase, client_semaphores,
                         wait_until)

# How long each unit's core runs, so that a test can look at a running core.
CORE_RUN_MS = 3000
# The client's log line when it starts a core.
CORE_START_TEXT = b"lifeline"
# The core's first line of a fresh unit, which the client copies into its log.
CORE_STARTED_TEXT = "Starting from the unit's initial state"


def read_until(fd, text, limit=WAIT_LIMIT_S):
    """Reads the pipe until text has come (keeping the client from blocking on a full pipe)."""
    seen = b""
    end = time.monotonic() + limit
    while text not in seen:
        if time.monotonic() > end:
            raise AssertionError("gave up waiting for %r on the console" % text)
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                raise AssertionError("console closed before %r came" % text)
            seen += chunk
    return seen


class ConsoleGoneTest(E2ETestCase):
    def run_with_console_gone(self, reader_lasts_until_a_core):
        self.server.control({"cmd": "set", "unit": {"run_ms": CORE_RUN_MS}})
        read_end, write_end = os.pipe()
        if not reader_lasts_until_a_core:
            os.close(read_end)
        client = self.client.start("-verbosity", "6", console=write_end)
        os.close(write_end)
        earlier = set()
        if reader_lasts_until_a_core:
            read_until(read_end, CORE_START_TEXT)
            earlier = set(self.client.wait_core_running())
            os.close(read_end)

        # A core started once the console had gone writes into nothing.
        core = wait_until(lambda: [p for p in self.client.core_pids() if p not in earlier] or
                          not self.client.running(), "a core started after the console went away")
        self.assertTrue(self.client.running(), "the client ended when its console went away")
        pid = core[0]
        self.assertEqual([os.readlink("/proc/%d/fd/%d" % (pid, fd)) for fd in (1, 2)],
                         ["/dev/null", "/dev/null"])

        # The core has set up its own signal handlers once it reports where it starts from.
        self.wait_log(CORE_STARTED_TEXT, count=len(earlier) + 1)
        semaphores = client_semaphores(client.pid)
        self.assertEqual([os.path.exists(path) for path in semaphores], [True, True])
        os.kill(client.pid, signal.SIGTERM)
        status = self.client.wait_exit()
        self.assert_clean_shutdown(status)
        log = self.client.log()
        self.assertIn(SIGTERM_LINE, log)
        self.assertEqual(log.count("Quillwork Client Shutdown."), 1)
        self.assertIn(self.client.reap(pid), (CORE_STOPPED, None), "core stopped by signal 2")
        self.assertEqual([os.path.exists(path) for path in semaphores], [False, False])

    def test_console_without_reader_from_the_start(self):
        self.run_with_console_gone(reader_lasts_until_a_core=False)

    def test_console_reader_closes_after_the_first_core_started(self):
        self.run_with_console_gone(reader_lasts_until_a_core=True)


if __name__ == "__main__":
    unittest.main()

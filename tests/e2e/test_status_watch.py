"""qwk-status --watch under a pseudo-terminal: the summary is drawn, then redrawn in place, and
nothing else is printed; q ends it, and so does Ctrl-C, each with the terminal's settings as they
were before."""

import fcntl
import os
import select
import subprocess
import tempfile
import termios
import unittest

from e2e_harness import STATUS_BIN, WAIT_LIMIT_S

# What the watch writes before each summary: cursor home, screen cleared.
REDRAW = b"\x1b[H\x1b[2J"


def take_terminal():
    # In the child's new session: the pseudo-terminal on standard input becomes its controlling
    # terminal, so that Ctrl-C typed there reaches it.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class StatusWatchTest(unittest.TestCase):
    def watch_until_redrawn(self):
        """Starts the watch on a pseudo-terminal over an empty directory and reads until the summary
        has been drawn twice; the process, the terminal's master side and what was read."""
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        directory = tempfile.mkdtemp(prefix="qwk-watch.")
        self.addCleanup(os.rmdir, directory)
        self.settings_before = termios.tcgetattr(slave)
        process = subprocess.Popen([STATUS_BIN, "--watch", directory], stdin=slave, stdout=slave,
                                   stderr=subprocess.PIPE, start_new_session=True, preexec_fn=take_terminal)
        self.slave = slave
        self.addCleanup(os.close, slave)
        seen = b""
        while seen.count(REDRAW) < 2:
            ready, _, _ = select.select([master], [], [], WAIT_LIMIT_S)
            self.assertTrue(ready, "the watch drew %d summaries" % seen.count(REDRAW))
            seen += os.read(master, 65536)
        return process, master, seen

    def finish(self, process):
        try:
            status = process.wait(timeout=WAIT_LIMIT_S)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.stderr.read(), b"")
        process.stderr.close()
        self.assertEqual(termios.tcgetattr(self.slave), self.settings_before, "the terminal is as it was")
        return status

    def test_summary_redrawn_in_place_until_q(self):
        process, master, seen = self.watch_until_redrawn()
        summaries = seen.split(REDRAW)
        self.assertEqual(summaries[0], b"", "nothing comes before the first summary")
        for summary in summaries[1:-1]:
            self.assertIn(b"client:", summary)
            self.assertIn(b"not running", summary)
        # While it waits, keys are not echoed; q ends it without Enter.
        os.write(master, b"q")
        self.assertEqual(self.finish(process), 0)

    def test_ctrl_c_ends_it(self):
        process, master, _ = self.watch_until_redrawn()
        os.write(master, b"\x03")
        self.assertEqual(self.finish(process), 0)


if __name__ == "__main__":
    unittest.main()

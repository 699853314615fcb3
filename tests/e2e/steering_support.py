"""What the steering and schedule tests share: qwk-ctl, a process's processor time and state, and
a client working on a long unit with its control socket up."""

import os
import subprocess

from e2e_harness import BIN_DIR, wait_until

CTL_BIN = os.path.join(BIN_DIR, "qwk-ctl")
# A frozen or stopped core must stay so over at least this long.
WATCH_S = 3.0


def cpu_ticks(pid):
    """utime + stime of a process, and its state letter."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12]), fields[0]


class SteeringMixin:
    """For E2ETestCase classes: run qwk-ctl and start a long unit."""

    long_run_ms = 15000

    def ctl(self, *args, wrapper=()):
        done = subprocess.run(list(wrapper) + [CTL_BIN] + list(args), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def start_long_unit(self):
        """Starts the client on a long unit; the pid of its core once it has written a checkpoint
        and the control socket is there."""
        self.server.control({"cmd": "set", "unit": {"run_ms": self.long_run_ms}})
        self.client.start()
        core = self.client.wait_core_running()[0]
        self.wait_log("Writing local files (checkpoint at step")
        wait_until(lambda: os.path.exists(self.client.path("qwk3.sock")), "the control socket")
        return core

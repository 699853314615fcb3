"""Steering a running client through its control socket with qwk-ctl: pause freezes the core and
resume lets it go on, finish returns the unit and ends the client, stop while paused leaves a
checkpoint, a pause in the middle of an exchange leaves the exchange alone, and requests from a
user without access or from the client's own core are refused."""

import json
import os
import re
import shutil
import socket
import stat
import subprocess
import time
import unittest

from e2e_harness import CORE_BIN, SHUTDOWN_LINE, SLOT_READY, STATUS_BIN, E2ETestCase, wait_until
from steering_support import CTL_BIN, WATCH_S as FROZEN_WATCH_S, SteeringMixin, cpu_ticks

# The user and group that may not reach the socket.
NOBODY = "65534"


class SteeringTest(SteeringMixin, E2ETestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.exists(CTL_BIN):
            raise unittest.SkipTest("missing %s" % CTL_BIN)

    def steering(self):
        done = subprocess.run([STATUS_BIN, "--json", self.client.dir], capture_output=True, timeout=30)
        return json.loads(done.stdout)[0]["steering"]

    def test_pause_resume_finish(self):
        # A directory that its group may not search gets an owner-only socket.
        os.chmod(self.client.dir, 0o700)
        core = self.start_long_unit()
        self.assertEqual(stat.S_IMODE(os.lstat(self.client.path("qwk3.sock")).st_mode), 0o600)
        status, out, err = self.ctl(self.client.dir, "pause")
        self.assertEqual((status, out, err), (0, "paused\n", ""))
        # A stop signal takes hold when the core is next scheduled, a moment after the reply.
        wait_until(lambda: cpu_ticks(core)[1] == "T", "the core stopped")
        before, _ = cpu_ticks(core)
        time.sleep(FROZEN_WATCH_S)
        after, state = cpu_ticks(core)
        self.assertEqual((after, state), (before, "T"))
        self.assertEqual(self.steering()["state"], "paused")
        self.assertEqual(self.steering()["paused_by"], ["manual"])
        status, out, _ = self.ctl("--json", self.client.dir, "status")
        reply = json.loads(out)
        self.assertEqual((status, reply["status"]), (0, "ok"))
        self.assertEqual((reply["reply"]["state"], reply["reply"]["core_frozen"]), ("paused", True))
        self.assertRegex(self.client.log(), r"\+ Steering: paused, asked by uid %d \(pid \d+\)"
                         % os.getuid())

        self.assertEqual(self.ctl(self.client.dir, "resume")[:2], (0, "running\n"))
        wait_until(lambda: cpu_ticks(core)[0] > after, "the core computing again")
        self.assertNotEqual(cpu_ticks(core)[1], "T")
        self.assertEqual(self.steering()["state"], "running")

        # The unit is shortened on the server's side only by its run time: the core finishes it.
        accepted = len(self.server.accepted_serials())
        self.assertEqual(self.ctl(self.client.dir, "finish")[:2],
                         (0, "finishing: the client ends once the current unit is returned\n"))
        self.assertEqual(self.steering()["state"], "finishing")
        self.assertEqual(self.ctl(self.client.dir, "finish")[:2], (0, "already finishing\n"))
        os.kill(core, 0)
        status = self.client.wait_exit(limit=self.long_run_ms / 1000 + 30)
        self.assertEqual(status, 0, self.tail())
        self.assertEqual(len(self.server.accepted_serials()), accepted + 1)
        self.assertEqual(self.client.core_pids(), [])
        self.assertTrue(self.client.log().rstrip().endswith(SHUTDOWN_LINE), self.tail())
        self.assertIn("+ Steering: the unit is finished and its result sent; shutting down as asked",
                      self.client.log())
        for name in ("qwk3.sock", "qwk3.state"):
            self.assertFalse(os.path.exists(self.client.path(name)), name)
        self.assertEqual(self.ctl(self.client.dir, "status")[::2],
                         (1, "qwk-ctl: no control socket in %s\n" % self.client.dir))

    def test_stop_while_paused_leaves_a_checkpoint(self):
        core = self.start_long_unit()
        self.assertEqual(self.ctl(self.client.dir, "pause")[0], 0)
        wait_until(lambda: cpu_ticks(core)[1] == "T", "the core stopped")
        self.assertEqual(self.ctl(self.client.dir, "stop")[:2], (0, "stopping\n"))
        self.assert_clean_shutdown(self.client.wait_exit())
        self.assertIn(self.client.reap(core), (102, None))
        self.assertIn("Stopped by signal 2; exiting.", self.client.core_log(1))
        self.assertEqual(self.client.queue()[1][1], SLOT_READY)

        self.server.control({"cmd": "set", "unit": {"run_ms": 0}})
        before = len(self.client.log())
        self.client.start()
        self.wait_log("Resuming from the checkpoint at step")
        self.client.stop()
        match = re.search(r"Resuming from the checkpoint at step (\d+)", self.client.log()[before:])
        self.assertGreater(int(match.group(1)), 0)

    def test_only_a_persistent_pause_outlasts_a_restart(self):
        self.start_long_unit()
        self.assertEqual(self.ctl(self.client.dir, "pause", "--persist")[:2], (0, "paused\n"))
        self.assertEqual(self.client.setting("steering", "paused"), "yes")
        self.assertEqual(self.steering()["persist"], True)
        self.assertEqual(self.ctl(self.client.dir, "stop")[0], 0)
        self.assert_clean_shutdown(self.client.wait_exit())
        self.client.kill_leftover_cores()

        self.client.start()
        self.wait_log("+ Steering: paused, as the pause was kept across the restart")
        wait_until(lambda: (self.steering() or {}).get("state") == "paused", "the kept pause")
        time.sleep(FROZEN_WATCH_S)
        self.assertEqual(self.client.core_pids(), [])
        self.assertEqual(self.ctl(self.client.dir, "resume")[:2], (0, "running\n"))
        self.client.wait_core_running()
        self.assertIsNone(self.client.setting("steering", "paused"))

        # A plain pause does not outlast a restart.
        self.assertEqual(self.ctl(self.client.dir, "pause")[0], 0)
        self.assertIsNone(self.client.setting("steering", "paused"))
        self.assertEqual(self.ctl(self.client.dir, "stop")[0], 0)
        self.assert_clean_shutdown(self.client.wait_exit())
        self.client.kill_leftover_cores()
        self.client.start()
        self.client.wait_core_running()

    def test_pause_in_the_middle_of_exchanges(self):
        # The work reply and the results acknowledgement come late: a pause while either is on its
        # way lets it arrive, and while paused no core starts and nothing new is fetched.
        self.server.control({"cmd": "fault", "on": "work", "delay_ms": 3000},
                            {"cmd": "fault", "on": "results", "delay_ms": 3000},
                            {"cmd": "set", "unit": {"run_ms": 3000}})
        self.client.start()
        wait_until(lambda: os.path.exists(self.client.path("qwk3.sock")), "the control socket")
        self.assertEqual(self.ctl(self.client.dir, "pause")[0], 0)
        self.assertEqual(self.server.work_replies(), [])
        wait_until(lambda: len(self.server.work_replies()) >= 1, "the late work reply")
        wait_until(lambda: self.client.queue()[1][1] == SLOT_READY, "the unit stored")
        time.sleep(FROZEN_WATCH_S)
        self.assertEqual(self.client.core_pids(), [])
        self.assertEqual(self.ctl(self.client.dir, "resume")[0], 0)

        self.wait_log("Sending work to server")
        self.assertEqual(self.ctl(self.client.dir, "pause")[0], 0)
        self.wait_log("Thank you for your contribution")
        # The pause came while the upload waited for its acknowledgement.
        log = self.client.log()
        self.assertLess(log.rindex("+ Steering: paused"), log.index("Thank you for your contribution"))
        self.wait_accepted(1)
        self.assertEqual(self.steering()["state"], "paused")
        time.sleep(FROZEN_WATCH_S)
        self.assertEqual(len(self.server.work_replies()), 1)
        self.assertEqual(self.client.core_pids(), [])
        self.assertEqual(self.ctl(self.client.dir, "resume")[0], 0)
        self.wait_work_replies(2)
        self.assert_no_request_errors()

    def test_refused_peers(self):
        core = self.start_long_unit()
        self.assertEqual(stat.S_IMODE(os.lstat(self.client.path("qwk3.sock")).st_mode), 0o660)
        if os.geteuid() == 0 and shutil.which("setpriv"):
            # The user may reach the directory, but the socket lets in only its owner and group.
            os.chmod(self.root, 0o711)
            outsider = ["setpriv", "--reuid", NOBODY, "--regid", NOBODY, "--clear-groups"]
            status, out, err = self.ctl(self.client.dir, "pause", wrapper=outsider)
            self.assertEqual((status, out), (1, ""))
            self.assertIn("permission denied", err)
            self.assertNotEqual(cpu_ticks(core)[1], "T")
        # A peer that sends nothing and one that sends too much are dropped; the next request is
        # answered.
        silent = socket.socket(socket.AF_UNIX)
        silent.connect(self.client.path("qwk3.sock"))
        flood = socket.socket(socket.AF_UNIX)
        flood.connect(self.client.path("qwk3.sock"))
        flood.sendall(b"x" * 4096)
        self.assertEqual(self.ctl(self.client.dir, "status")[0], 0)
        self.assertEqual(silent.recv(16), b"")
        silent.close()
        flood.close()
        status, _, err = self.ctl(self.client.dir, "dance")
        self.assertEqual(status, 2)
        self.assertIn("qwk-ctl: unexpected dance\n", err)

    def test_a_core_never_steers_its_client(self):
        # The core file is a script that asks the client to pause from inside the core's session,
        # then becomes the sample core. A confined core may neither run other programs nor create a
        # socket at all; the client's own refusal is shown with the confinement off.
        with open(self.client.path("client.cfg"), "a") as f:
            f.write("\n[core]\nconfine=off\n")
        real_core = self.client.path("real-core")
        shutil.copyfile(CORE_BIN, real_core)
        os.chmod(real_core, 0o755)
        with open(self.client.core_path, "w") as f:
            # Only the first core asks; later ones become the sample core at once, so that they
            # hear the client's stop like any core when the test ends.
            f.write("#!/bin/sh\n[ -e from-core.txt ] || { %s pause > from-core.txt 2>&1;"
                    " echo $? >> from-core.txt; }\nexec ./real-core \"$@\"\n" % CTL_BIN)
        self.client.core_path = real_core
        self.server.control({"cmd": "set", "unit": {"run_ms": 0}})
        self.client.start()
        self.wait_accepted(1)
        with open(self.client.path("from-core.txt")) as f:
            said = f.read()
        self.assertEqual(said, "qwk-ctl: refused: a core never steers its client\n1\n")
        self.assertIn("a process of the client's own core", self.client.log())
        self.assertNotIn("+ Steering: paused", self.client.log())


if __name__ == "__main__":
    unittest.main()

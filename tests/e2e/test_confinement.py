"""The core runs confined by default: a clean environment, no new privileges, the system-call
filter and the file rules; confine=off runs it as before; confine=require ends start-up when a
piece is missing; a core that fills its work directory is stopped and its unit replaced."""

import os
import unittest

from e2e_harness import E2ETestCase

# A unit paced to run this long, so that the test can look at its core while it runs.
PACED_UNIT = {"run_ms": 4000}
# A unit whose core runs far longer than any test waits.
LONG_UNIT = {"run_ms": 600000}
# An unused user id: the unprivileged client runs as nobody.
NOBODY = 65534
# Set by the build for the plain build only, where the unprivileged run happens once.
UNPRIVILEGED_PASS = os.environ.get("QWK_E2E_UNPRIVILEGED") == "1"
# Variables a sanitizer build passes on to its cores.
SANITIZER_VARIABLES = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}
# The exit status of a client that ended its start-up (-1).
STARTUP_FAILED = 255
FULL_LINE_START = "Core confinement: files, "
def proc_status(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def proc_environment(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return dict(entry.decode().split("=", 1) for entry in f.read().split(b"\0") if entry)


class ConfinementTest(E2ETestCase):
    def set_core_keys(self, client, **keys):
        with open(client.path("client.cfg"), "a") as f:
            f.write("\n[core]\n" + "".join("%s=%s\n" % item for item in keys.items()))

    def running_core_facts(self, unit=PACED_UNIT):
        self.server.control({"cmd": "fault", "on": "work", "unit": unit})
        self.client.start()
        pid = self.client.wait_core_running()[0]
        facts = proc_status(pid), proc_environment(pid)
        self.wait_accepted(1)
        self.client.stop()
        return facts

    def test_a_confined_core_returns_its_unit_with_a_clean_environment(self):
        status, environment = self.running_core_facts()
        log = self.client.log()
        confinement = [line for line in log.splitlines() if "Core confinement:" in line]
        self.assertEqual(len(confinement), 1, log)
        self.assertIn(FULL_LINE_START, confinement[0])
        self.assertIn("system calls", confinement[0])
        self.assertIn("descriptors closed, clean environment", confinement[0])
        work = self.client.path("work")
        self.assertEqual({k: v for k, v in environment.items() if k not in SANITIZER_VARIABLES},
                         {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": work, "TMPDIR": work})
        self.assertEqual(status["NoNewPrivs"], "1")
        self.assertEqual(status["Seccomp"], "2")
        self.assertIn("CoreStatus = 64 (100)", log)
        self.assert_no_request_errors()

    @unittest.skipUnless(UNPRIVILEGED_PASS and os.geteuid() == 0, "the unprivileged run: plain build, as root")
    def test_an_unprivileged_client_confines_its_core_the_same(self):
        os.chmod(self.root, 0o711)
        self.client.env.update({"HOME": self.client.dir, "XDG_CONFIG_HOME": self.client.path("xdg")})
        os.mkdir(self.client.registry)
        for path in (self.client.registry, self.client.dir, self.client.core_path, self.client.path("client.cfg")):
            os.chown(path, NOBODY, NOBODY)
        self.server.control({"cmd": "fault", "on": "work", "unit": PACED_UNIT})
        self.client.start(wrapper=("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"))
        pid = self.client.wait_core_running()[0]
        status = proc_status(pid)
        self.wait_accepted(1)
        self.client.stop()
        log = self.client.log()
        self.assertEqual(status["Uid"].split()[0], str(NOBODY))
        self.assertEqual(status["NoNewPrivs"], "1")
        self.assertEqual(status["Seccomp"], "2")
        self.assertIn(FULL_LINE_START, log)
        self.assertNotIn("Core confinement missing", log)
        self.assertIn("CoreStatus = 64 (100)", log)

    def test_confine_off_runs_the_core_with_the_clients_rights(self):
        self.set_core_keys(self.client, confine="off")
        status, environment = self.running_core_facts()
        self.assertIn("Core confinement: off (confine=off in client.cfg)", self.client.log())
        self.assertEqual(environment.get("QWK_REGISTRY_DIR"), self.client.env["QWK_REGISTRY_DIR"])
        self.assertEqual(status["Seccomp"], "0")

    def test_require_ends_start_up_naming_what_is_missing(self):
        self.set_core_keys(self.client, confine="require")
        self.client.env["QWK_TEST_CONFINE"] = "abi=2"
        self.assertEqual(self.client.run_to_end(), STARTUP_FAILED)
        self.assertIn("Fatal: core confinement required by client.cfg (confine=require) but missing: "
                      "network, abstract sockets, signals (Landlock 2; they need 4)", self.client.log())
        self.assertEqual(self.server.work_replies(), [])

    def test_a_core_that_fills_its_work_directory_is_stopped_and_its_unit_replaced(self):
        self.set_core_keys(self.client, work_limit_mb="1")
        self.server.control({"cmd": "fault", "on": "work", "unit": LONG_UNIT})
        self.client.start()
        self.client.wait_core_running()
        filler = self.client.path("work", "filler.bin")
        with open(filler, "wb") as f:
            f.write(os.urandom(3 << 20))
        self.wait_log("- The work directory holds 3 MiB, past its limit of 1 MiB; ending the core.")
        os.remove(filler)
        self.wait_accepted(1)
        self.client.stop()
        log = self.client.log()
        self.assertIn("CoreStatus = 66 (102)", log)
        self.assertNotIn("Shutdown requested by user", log)
        self.assertEqual(self.server.accepted_serials()[0], 2, "the second unit replaced the first")


if __name__ == "__main__":
    unittest.main()

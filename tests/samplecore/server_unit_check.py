"""The sample core on a unit that the reference server issued, run with the client's command line:
progress lines, the unit information record, results that the server accepts, then the clean-up."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "server"))

from server_harness import ServerTestCase, ack_of, post, results_request  # noqa: E402

CORE = os.path.join(os.environ.get("QWK_BIN_DIR", ""), "qwk-samplecore")
SUFFIX = "07"
# Longest a core run of the small unit below may take before the test gives up on it.
RUN_TIMEOUT_S = 120


@unittest.skipUnless(os.path.isfile(CORE), "qwk-samplecore is not built (QWK_BIN_DIR unset or empty)")
class ServerUnitTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="qwk-samplecore-server-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.mkdir(os.path.join(self.dir, "work"))

    def path(self, name):
        return os.path.join(self.dir, "work", name)

    def run_core(self, *options):
        # As the client builds it: the lifeline last, with its line feed in the same word.
        argv = [CORE, "-dir", "work/", "-suffix", SUFFIX] + list(options) + ["-lifeline", "%d\n" % os.getpid()]
        return subprocess.run(argv, cwd=self.dir, stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT_S).returncode

    def test_issued_unit_is_computed_and_accepted(self):
        self.server.control({"cmd": "set", "unit": {"particles": 108, "steps": 300}})
        header, payload = self.fetch_unit()
        self.assertEqual(struct.unpack_from(">I", header, 0)[0], 200)
        self.assertEqual(struct.unpack_from(">I", header, 12)[0], len(payload))
        issued = self.server.last_entry()["reply"]["unit_name"]
        with open(self.path("wudata_%s.dat" % SUFFIX), "wb") as f:
            f.write(payload)

        self.assertEqual(self.run_core(), 100)

        with open(self.path("logfile_%s.txt" % SUFFIX)) as f:
            lines = f.read().splitlines()
        progress = [line for line in lines if line.startswith("Finished ") and " of 300 steps" in line]
        steps = [int(line.split()[1]) for line in progress]
        self.assertEqual(steps, sorted(steps))
        self.assertGreaterEqual(len(steps), 10)
        self.assertEqual(steps[-1], 300)
        self.assertIn("Writing local files (results)", lines)

        with open(self.path("wuinfo_%s.dat" % SUFFIX), "rb") as f:
            record = f.read()
        self.assertEqual(len(record), 512)
        name = record[4:84].split(b"\0")[0].decode()
        self.assertEqual(name, issued)
        self.assertEqual(struct.unpack_from("<II", record, 84), (300, 300))

        with open(self.path("wuresults_%s.dat" % SUFFIX), "rb") as f:
            results = f.read()
        port = self.server.ports["results"]
        self.assertEqual(ack_of(post(port, results_request(results))), 400)
        self.assertEqual(self.server.last_entry()["check"]["reason"], "accepted")
        self.assertEqual(ack_of(post(port, results_request(results))), 434)

        self.assertEqual(self.run_core("-cleanup"), 101)
        for name in ("wudata", "wuresults", "wuinfo"):
            self.assertFalse(os.path.exists(self.path("%s_%s.dat" % (name, SUFFIX))), name)
        self.assertFalse(os.path.exists(self.path("logfile_%s.txt" % SUFFIX)))
        self.assertFalse(os.path.exists(self.path("current.xyz")))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""A unit issued by the server, computed by the real sample core, and its results judged."""

import os
import subprocess
import tempfile
import unittest

from server_harness import ServerTestCase, ack_of, post, reseal, results_request

CORE = os.path.join(os.environ.get("QWK_BIN_DIR", ""), "qwk-samplecore")


@unittest.skipUnless(os.path.isfile(CORE), "qwk-samplecore is not built (QWK_BIN_DIR unset or empty)")
class SampleCoreRoundTripTest(ServerTestCase):
    def run_core(self, payload):
        workdir = tempfile.mkdtemp(prefix="qwk-core-run-")
        os.mkdir(os.path.join(workdir, "work"))
        with open(os.path.join(workdir, "work", "wudata_03.dat"), "wb") as f:
            f.write(payload)
        code = subprocess.run([CORE, "-dir", "work/", "-suffix", "03", "-lifeline", str(os.getpid())],
                              cwd=workdir, stdin=subprocess.DEVNULL, timeout=300).returncode
        with open(os.path.join(workdir, "work", "wuresults_03.dat"), "rb") as f:
            results = f.read()
        subprocess.run(["rm", "-rf", workdir], check=True)
        return code, results

    def test_core_results_are_accepted_and_a_changed_energy_is_refused(self):
        self.server.control({"cmd": "set", "unit": {"particles": 108, "steps": 300}})
        _, payload = self.fetch_unit()
        code, results = self.run_core(payload)
        self.assertEqual(code, 100)
        changed = bytearray(results)
        changed[110] ^= 0x01  # a high mantissa bit of the final potential energy
        self.assertEqual(ack_of(post(self.server.ports["results"], results_request(reseal(bytes(changed))))), 404)
        self.assertEqual(ack_of(post(self.server.ports["results"], results_request(results))), 400)
        self.assertEqual(self.server.last_entry()["check"]["reason"], "accepted")


if __name__ == "__main__":
    unittest.main()

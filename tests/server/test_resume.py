"""A server started with --resume on the journal of an earlier run carries on where that run ended."""

import os
import shutil
import struct
import tempfile
import unittest

from server_harness import (ServerProcess, ServerTestCase, ack_of, compute_results, post, results_request,
                            work_request)


class ResumeTest(ServerTestCase):
    extra_args = ("--sync-journal",)

    def test_a_resumed_server_knows_the_units_of_the_run_before(self):
        self.small_units()
        _, first = self.fetch_unit()
        _, second = self.fetch_unit()
        self.assertEqual(ack_of(post(self.server.ports["results"], results_request(compute_results(first)))), 400)
        kept = tempfile.mkdtemp(prefix="qwk-server-resume-")
        self.addCleanup(shutil.rmtree, kept, True)
        journal = os.path.join(kept, "journal.jsonl")
        shutil.copyfile(self.server.journal_path, journal)
        whole_size = os.path.getsize(journal)
        # What a power cut leaves of a line that was being written.
        with open(journal, "ab") as f:
            f.write(b'{"kind": "work", "seq": 4, "unit": {"ser')
        self.server.stop()

        resumed = ServerProcess("--resume", "--journal", journal)
        self.addCleanup(resumed.stop)
        self.assertEqual(os.path.getsize(journal), whole_size, "the cut line was not dropped")
        results_port = resumed.ports["results"]
        self.assertEqual(ack_of(post(results_port, results_request(compute_results(first)))), 434)
        self.assertEqual(ack_of(post(results_port, results_request(compute_results(second)))), 400)
        units = {u["serial"]: u for u in resumed.state()["units"]}
        self.assertEqual(units[1]["acks"], [400, 434])
        self.assertEqual(units[2]["acks"], [400])
        header = post(resumed.ports["primary"], bytes(work_request())).body[:512]
        self.assertEqual(struct.unpack_from(">I", header, 8)[0], 3, "serials did not carry on")
        self.assertEqual([e["seq"] for e in resumed.journal()], list(range(1, 7)))


if __name__ == "__main__":
    unittest.main()

"""Core files by GET, the port file, the journal file, the control file and the energy sums."""

import json
import os
import shutil
import sys
import tempfile
import time
import unittest

from server_harness import (SOURCE_DIR, ServerTestCase, assign_request, connect, http_request, post,
                            random_bytes)


class CoreFileTest(ServerTestCase):
    def test_bundle_bytes_by_get(self):
        content = random_bytes(25000)
        with open(os.path.join(self.server.core_dir, "Core_a0.qwk"), "wb") as f:
            f.write(content)
        reply = http_request(self.server.ports["primary"], "GET", "/cores/Core_a0.qwk")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.headers["content-length"], "25000")
        self.assertEqual(reply.body, content)
        self.assertEqual(self.server.last_entry()["kind"], "file")

    def test_faults_apply_to_downloads(self):
        content = random_bytes(5000, seed=3)
        with open(os.path.join(self.server.core_dir, "Core_a0.qwk"), "wb") as f:
            f.write(content)
        self.server.control({"cmd": "fault", "on": "file", "framing": "chunked", "chunk_size": 1024})
        reply = http_request(self.server.ports["secondary"], "GET", "/cores/Core_a0.qwk")
        self.assertEqual(reply.headers["transfer-encoding"], "chunked")
        self.assertEqual(reply.body, content)

    def test_missing_and_outside_files_are_not_served(self):
        with open(os.path.join(self.server.dir, "secret.txt"), "w") as f:
            f.write("outside the core directory")
        for path in ("/cores/Core_b1.qwk", "/cores/../secret.txt", "/cores/%2e%2e/secret.txt", "/secret.txt", "/cores/"):
            with self.subTest(path):
                reply = http_request(self.server.ports["primary"], "GET", path)
                self.assertEqual(reply.status, 404)
                self.assertNotIn(b"outside", reply.body)


class StartAndRecordTest(ServerTestCase):
    def test_port_file_matches_the_ready_line(self):
        with open(self.server.port_file) as f:
            recorded = json.load(f)
        self.assertEqual(recorded, self.server.ready)
        self.assertEqual(sorted(recorded["ports"]), ["control", "primary", "results", "secondary"])
        self.assertEqual(len(set(recorded["ports"].values())), 4)
        self.assertEqual(recorded["pid"], self.server.process.pid)

    def test_journal_file_has_one_line_per_request(self):
        post(self.server.ports["primary"], bytes(assign_request(11)))
        post(self.server.ports["secondary"], bytes(assign_request(10)))
        with open(self.server.journal_path) as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual([e["kind"] for e in lines], ["userid", "assign"])
        self.assertEqual([e["seq"] for e in lines], [1, 2])
        self.assertEqual(bytes.fromhex(lines[0]["body_hex"]), bytes(assign_request(11)))

    def test_malformed_http_is_recorded(self):
        with connect(self.server.ports["primary"]) as sock:
            sock.sendall(b"NONSENSE\r\n\r\n")
            self.assertEqual(sock.recv(1), b"")
        entry = self.server.last_entry()
        self.assertEqual(entry["kind"], "bad_http")

    def test_control_file_commands(self):
        path = self.server.control_file
        temporary = path + ".writing"
        with open(temporary, "w") as f:
            json.dump([{"cmd": "fault", "on": "userid", "user_id": 99}, {"cmd": "set", "news": "hello"}], f)
        os.replace(temporary, path)
        deadline = time.monotonic() + 30
        while not os.path.exists(path + ".done") and time.monotonic() < deadline:
            time.sleep(0.02)
        with open(path + ".done") as f:
            self.assertTrue(json.load(f)["ok"])
        self.assertFalse(os.path.exists(path))
        self.assertEqual(post(self.server.ports["primary"], bytes(assign_request(11))).body, (99).to_bytes(8, "big"))
        self.assertEqual(self.server.state()["settings"]["news"], "hello")

    def test_control_file_error_is_reported(self):
        path = self.server.control_file
        with open(path + ".writing", "w") as f:
            f.write('{"cmd": "launch"}')
        os.replace(path + ".writing", path)
        deadline = time.monotonic() + 30
        while not os.path.exists(path + ".error") and time.monotonic() < deadline:
            time.sleep(0.02)
        with open(path + ".error") as f:
            self.assertIn("unknown command", json.load(f)["error"])

    def test_shutdown_command_ends_the_process(self):
        self.server.control({"cmd": "shutdown"})
        self.assertEqual(self.server.process.wait(timeout=30), 0)


class StartOptionsTest(ServerTestCase):
    def setUp(self):
        self.faults_dir = tempfile.mkdtemp(prefix="qwk-server-faults-")
        self.addCleanup(shutil.rmtree, self.faults_dir, True)
        faults = os.path.join(self.faults_dir, "faults.json")
        with open(faults, "w") as f:
            json.dump([{"cmd": "fault", "on": "assign", "news": "from the start"},
                       {"cmd": "set", "deadline": 600}], f)
        self.extra_args = ("--faults", faults, "--reply-results-port", "0", "--first-user-id", "0x10")
        super().setUp()

    def test_start_options_take_effect(self):
        body = post(self.server.ports["primary"], bytes(assign_request(10))).body
        self.assertEqual(body[132:147], b"from the start\0")
        self.assertEqual(post(self.server.ports["primary"], bytes(assign_request(11))).body, (0x10).to_bytes(8, "big"))
        header, _ = self.fetch_unit()
        self.assertEqual(header[92:96], bytes(4))
        self.assertEqual(header[320:324], (600).to_bytes(4, "big"))
        self.server.control({"cmd": "set", "reply_results_port": 4321})
        header, _ = self.fetch_unit()
        self.assertEqual(header[92:96], (4321).to_bytes(4, "little"))

    def test_journal_since(self):
        for _ in range(3):
            post(self.server.ports["primary"], bytes(assign_request(11)))
        entries = json.loads(http_request(self.server.ports["control"], "GET", "/journal?since=1").body)
        self.assertEqual([e["seq"] for e in entries], [2, 3])


class EnergySumTest(unittest.TestCase):
    """The cell-list sum used for large boxes gives the same energy as the sum over all pairs."""

    def test_cell_list_matches_all_pairs(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "server"))
        import lj_units

        positions, box = lj_units.fcc_lattice(864, 0.8)  # 6 cells: wide enough for a cell list
        import random

        rng = random.Random(5)
        shaken = [tuple(c + rng.uniform(-0.1, 0.1) for c in p) for p in positions]
        self.assertGreaterEqual(int(box // 2.5), 3)
        cells = lj_units.potential_energy(shaken, box, 2.5)
        brute = 0.0
        rc2 = 2.5 * 2.5
        shift = 4.0 * (2.5 ** -12 - 2.5 ** -6)
        for i in range(len(shaken)):
            for j in range(i + 1, len(shaken)):
                d = [shaken[i][k] - shaken[j][k] for k in range(3)]
                d = [c - box * round(c / box) for c in d]
                r2 = sum(c * c for c in d)
                if r2 < rc2:
                    brute += 4.0 * (r2 ** -6 - r2 ** -3) - shift
        self.assertAlmostEqual(cells, brute, delta=1e-9 * abs(brute))


if __name__ == "__main__":
    unittest.main()

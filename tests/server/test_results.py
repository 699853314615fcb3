"""Results exchange: the server checks what it receives and answers with the acknowledgement codes."""

import struct
import unittest

from server_harness import (ServerTestCase, ack_of, compute_results, post, random_bytes, reseal,
                            results_request)


class ResultsTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.small_units()
        self.header, self.unit = self.fetch_unit()
        self.results = compute_results(self.unit)

    def send(self, results, **kw):
        return post(self.server.ports["results"], results_request(results, **kw))

    def test_genuine_results_are_accepted_once(self):
        reply = self.send(self.results)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, struct.pack(">I", 400) + bytes(508))
        entry = self.server.last_entry()
        self.assertEqual(entry["errors"], [])
        self.assertEqual(entry["check"]["reason"], "accepted")
        self.assertEqual(entry["check"]["unit_serial"], 1)
        self.assertTrue(self.server.state()["units"][0]["accepted"])
        again = self.send(self.results)
        self.assertEqual(ack_of(again), 434)
        self.assertEqual(self.server.state()["units"][0]["acks"], [400, 434])

    def test_results_after_the_deadline(self):
        self.server.control({"cmd": "advance_clock", "seconds": 3 * 86400 + 1})
        self.assertEqual(ack_of(self.send(self.results)), 440)

    def test_short_deadline_passed_by_expiry(self):
        self.server.control({"cmd": "set", "deadline": 30})
        _, unit = self.fetch_unit()
        results = compute_results(unit)
        self.server.control({"cmd": "expire", "serial": 2})
        self.assertEqual(ack_of(self.send(results)), 440)
        self.assertEqual(ack_of(self.send(self.results)), 400)  # unit 1 keeps its deadline

    def test_refusals(self):
        n = 32
        pos_final = 136
        cases = [
            ("results of no unit issued here", reseal(self.results[:72] + struct.pack("<Q", 12345) + self.results[80:]), {}, 404),
            ("random bytes", random_bytes(len(self.results)), {}, 404),
            ("wrong final kinetic energy", self.results[:112] + struct.pack("<d", 1.0) + self.results[120:], {}, 404),
            ("moved particle, digest resealed", reseal(self.results[:pos_final] + struct.pack("<d", 0.25) + self.results[pos_final + 8:]), {}, 404),
            ("moved particle, digest stale", self.results[:pos_final] + struct.pack("<d", 0.25) + self.results[pos_final + 8:], {}, 444),
            ("steps done", self.results[:84] + struct.pack("<I", 19) + self.results[88:], {}, 404),
            ("other core type", self.results, {"core_type": 0xA1}, 430),
            ("size 0 declared", self.results, {"declared": 0}, 450),
            ("payload shorter than declared", self.results, {"declared": len(self.results) + 1}, 454),
        ]
        for name, results, kw, expected in cases:
            with self.subTest(name):
                self.assertEqual(ack_of(self.send(results, **kw)), expected)
                self.assertTrue(self.server.last_entry()["check"]["reason"])
        self.assertEqual(len(self.results), 136 + 48 * n)
        # None of the refusals used the unit up.
        self.assertEqual(ack_of(self.send(self.results)), 400)

    def test_consistent_but_unphysical_results_are_refused(self):
        n = 32
        velocities_at = 136 + 24 * n
        velocities = struct.unpack_from("<%dd" % (3 * n), self.results, velocities_at)
        heated = [1.2 * v for v in velocities]
        kinetic = 0.5 * sum(v * v for v in heated)
        results = bytearray(self.results)
        struct.pack_into("<%dd" % (3 * n), results, velocities_at, *heated)
        struct.pack_into("<d", results, 112, kinetic)
        self.assertEqual(ack_of(self.send(reseal(bytes(results)))), 404)
        self.assertIn("drifted", self.server.last_entry()["check"]["reason"])
        # The unit's own state handed back as if it were the end of the run.
        initial = bytearray(self.results)
        initial[136:] = self.unit[136:]
        pe_i, ke_i = struct.unpack_from("<2d", self.results, 88)
        struct.pack_into("<2d", initial, 104, pe_i, ke_i)
        self.assertEqual(ack_of(self.send(reseal(bytes(initial)))), 404)
        self.assertIn("nothing was integrated", self.server.last_entry()["check"]["reason"])

    def test_scripted_acknowledgements(self):
        for code in (404, 420, 444, 454, 999):
            with self.subTest(code):
                self.server.control({"cmd": "fault", "on": "results", "ack": code})
                self.assertEqual(ack_of(self.send(self.results)), code)
                self.assertTrue(self.server.last_entry()["check"]["scripted"])
        self.assertEqual(ack_of(self.send(self.results)), 400)

    def test_results_header_deviations(self):
        request = bytearray(results_request(self.results))
        struct.pack_into(">I", request, 308, 0)
        reply = post(self.server.ports["results"], bytes(request))
        self.assertEqual(reply.status, 400)
        self.assertIn("offset 308: word_308 is 0, must be 1", self.server.last_entry()["errors"])
        request = bytearray(results_request(self.results))
        struct.pack_into(">Q", request, 296, 1)  # a benchmark belongs to work requests only
        reply = post(self.server.ports["results"], bytes(request))
        self.assertEqual(reply.status, 400)
        self.assertIn("offset 303: must be zero (bytes 296..303)", self.server.last_entry()["errors"])
        reply = post(self.server.ports["results"], results_request(bytes(2097153)))
        self.assertEqual(reply.status, 400)
        self.assertIn("offset 12: results length 2097153 is above the 2097152-byte limit",
                      self.server.last_entry()["errors"])
        self.assertFalse(self.server.state()["units"][0]["accepted"])

    def test_journal_keeps_the_uploaded_bytes(self):
        self.send(self.results)
        entry = self.server.last_entry()
        self.assertEqual(bytes.fromhex(entry["payload_hex"]), self.results)
        self.assertEqual(bytes.fromhex(entry["body_hex"])[:4], b"\0\0\x01\x2c")
        self.assertEqual(entry["fields"]["results_length"], len(self.results))


if __name__ == "__main__":
    unittest.main()

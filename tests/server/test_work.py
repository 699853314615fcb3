"""Work exchange: the 512-byte reply header, its byte orders and the unit payload."""

import struct
import unittest

from server_harness import ServerTestCase, fnv1a64, post, work_request


class WorkReplyTest(ServerTestCase):
    def test_header_fields_and_byte_orders(self):
        header, payload = self.fetch_unit(finished=3)
        ptype, core_type, serial, size = struct.unpack_from(">IIII", header, 0)
        self.assertEqual((ptype, core_type, serial), (200, 0xA0, 1))
        self.assertEqual(size, len(payload))
        # Results address little-endian: byte 91 holds the first octet.
        self.assertEqual(header[88:92], bytes([1, 0, 0, 127]))
        self.assertEqual(struct.unpack_from("<I", header, 92)[0], self.server.ports["results"])
        self.assertEqual(header[96:111], b"Sample LJ core\0")
        self.assertEqual(struct.unpack_from(">i", header, 320)[0], 3 * 86400)
        self.assertEqual(header[16:88], bytes(72))
        self.assertEqual(header[324:], bytes(188))
        entry = self.server.last_entry()
        self.assertEqual(entry["errors"], [])
        self.assertEqual(entry["fields"]["finished_units"], 3)
        self.assertEqual(entry["fields"]["user_id"], 0x51574B0000000001)

    def test_payload_is_a_unit_of_the_documented_format(self):
        _, payload = self.fetch_unit()
        self.assertEqual(payload[0:8], b"QWKU\x01\0\0\0")
        count, steps, factor, report = struct.unpack_from("<IIII", payload, 72)
        self.assertEqual((count, steps, factor, report), (256, 2000, 1, 0))
        self.assertEqual(len(payload), 136 + 48 * count)
        dt, box, cutoff = struct.unpack_from("<3d", payload, 88)
        self.assertEqual(dt, 0.005)
        self.assertAlmostEqual(box, 4 * (4 / 0.8) ** (1 / 3))
        self.assertEqual(cutoff, 2.5)
        self.assertEqual(struct.unpack_from("<IiII", payload, 112), (0, 100, 0, 0))
        self.assertEqual(struct.unpack_from("<Q", payload, 128)[0], fnv1a64(payload[136:]))
        name = payload[8:72].split(b"\0")[0].decode()
        self.assertEqual(name, self.server.last_entry()["reply"]["unit_name"])
        # Zero total momentum.
        velocities = struct.unpack_from("<%dd" % (3 * count), payload, 136 + 24 * count)
        for axis in range(3):
            self.assertAlmostEqual(sum(velocities[axis::3]), 0.0, places=9)

    def test_unit_fields_for_scenarios_and_sizes(self):
        self.server.control({"cmd": "fault", "on": "work",
                             "unit": {"particles": 108, "steps": 10, "size_factor": 30,
                                      "scenario": 3, "exit_code": 98, "run_ms": 1500}})
        _, payload = self.fetch_unit()
        self.assertEqual(struct.unpack_from("<III", payload, 72), (108, 10, 30))
        self.assertEqual(struct.unpack_from("<IiI", payload, 112), (3, 98, 1500))
        _, payload = self.fetch_unit()
        self.assertEqual(struct.unpack_from("<I", payload, 112)[0], 0)

    def test_scripted_header_faults(self):
        cases = [
            ({"results_address": 0}, lambda h, p: h[88:92] == bytes(4)),
            ({"results_port": 0}, lambda h, p: h[92:96] == bytes(4)),
            ({"results_address": "10.1.2.3", "results_port": 0x1234}, lambda h, p: h[88:96] == bytes([3, 2, 1, 10, 0x34, 0x12, 0, 0])),
            ({"packet_type": 201}, lambda h, p: h[0:4] == bytes([0, 0, 0, 201])),
            ({"deadline": -5}, lambda h, p: h[320:324] == b"\xff\xff\xff\xfb"),
            ({"core_type": 0x1F, "core_name": "Other"}, lambda h, p: h[4:8] == bytes([0, 0, 0, 0x1F]) and h[96:102] == b"Other\0"),
            ({"payload_size": 2097153}, lambda h, p: h[12:16] == struct.pack(">I", 2097153) and len(p) == 2097153),
            ({"payload_size": 2097152}, lambda h, p: h[12:16] == struct.pack(">I", 2097152) and len(p) == 2097152),
        ]
        for fault, holds in cases:
            with self.subTest(fault):
                self.server.control(dict(fault, cmd="fault", on="work"))
                header, payload = self.fetch_unit()
                self.assertTrue(holds(header, payload))

    def test_deadline_setting_applies_to_later_units(self):
        self.server.control({"cmd": "set", "deadline": 0})
        header, _ = self.fetch_unit()
        self.assertEqual(header[320:324], bytes(4))
        self.assertIsNone(self.server.state()["units"][0]["deadline_at"])

    def test_work_request_deviations_are_refused(self):
        cases = [
            ("address", {"address": 0x0A000001}, "offset 88: server address 10.0.0.1, the request arrived on 127.0.0.1"),
            ("machine", {"machine": 5}, "offset 84: machine_id is 5, must be one of [1, 2, 3, 4]"),
            ("request kind", {"request_kind": 102}, "offset 4: request_kind is 102, must be one of [101, 201]"),
        ]
        for name, kw, expected in cases:
            with self.subTest(name):
                reply = post(self.server.ports["primary"], bytes(work_request(**kw)))
                self.assertEqual(reply.status, 400)
                self.assertIn(expected, self.server.last_entry()["errors"])
        request = work_request()
        struct.pack_into(">I", request, 304, 1)  # only results uploads carry these words
        post(self.server.ports["primary"], bytes(request))
        self.assertIn("offset 304: word_304 is 1, must be 0", self.server.last_entry()["errors"])
        self.assertEqual(self.server.state()["units"], [])

    def test_unknown_packet_type_and_wrong_path(self):
        reply = post(self.server.ports["primary"], struct.pack(">I", 77) + bytes(508))
        self.assertEqual(reply.status, 400)
        self.assertEqual(self.server.last_entry()["kind"], "unknown")
        from server_harness import http_request

        reply = http_request(self.server.ports["primary"], "POST", "/work", bytes(work_request()))
        self.assertEqual(reply.status, 400)
        self.assertIn("http: request path '/work', must be /", self.server.last_entry()["errors"])


if __name__ == "__main__":
    unittest.main()

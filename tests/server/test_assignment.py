"""User-ID and assignment exchanges, checked byte for byte against the packet tables."""

import struct
import unittest

from server_harness import LOOPBACK, ServerTestCase, assign_request, post


class UserIdTest(ServerTestCase):
    def test_reply_is_eight_bytes_big_endian_and_ids_differ(self):
        first = post(self.server.ports["primary"], bytes(assign_request(11)))
        second = post(self.server.ports["secondary"], bytes(assign_request(11)))
        self.assertEqual(first.status, 200)
        self.assertEqual(len(first.body), 8)
        self.assertEqual(first.body, bytes.fromhex("51574B0000000001"))
        self.assertEqual(struct.unpack(">Q", second.body)[0], 0x51574B0000000002)
        entry = self.server.last_entry()
        self.assertEqual(entry["kind"], "userid")
        self.assertEqual(entry["role"], "secondary")
        self.assertEqual(entry["errors"], [])
        self.assertEqual(entry["reply"]["user_id_hex"], "51574B0000000002")

    def test_scripted_user_id(self):
        self.server.control({"cmd": "fault", "on": "userid", "user_id": 0x0102030405060708})
        self.assertEqual(post(self.server.ports["primary"], bytes(assign_request(11))).body,
                         bytes(range(1, 9)))

    def test_type_11_with_assignment_fields_is_refused(self):
        request = assign_request(11)
        struct.pack_into(">Q", request, 16, 5)  # a user ID has no place in an ID request
        reply = post(self.server.ports["primary"], bytes(request))
        self.assertEqual(reply.status, 400)
        self.assertIn("offset 23: must be zero (bytes 8..23)", self.server.last_entry()["errors"])


class AssignmentTest(ServerTestCase):
    def test_reply_layout(self):
        request = assign_request(10, user_id=0x51574B0000000001, benchmark=777, memory=1 << 33,
                                 kind=4, fraction=0.5)
        reply = post(self.server.ports["primary"], bytes(request))
        self.assertEqual(reply.status, 200)
        body = reply.body
        self.assertEqual(len(body), 260)
        self.assertEqual(body[0:4], b"\x7f\x00\x00\x01")
        location = ("127.0.0.1:%d/cores" % self.server.ports["primary"]).encode()
        self.assertEqual(body[4 : 4 + len(location)], location)
        self.assertEqual(body[4 + len(location) : 131], bytes(127 - len(location)))
        self.assertEqual(body[131], 0)
        news = b"Welcome to the reference project server."
        self.assertEqual(body[132 : 132 + len(news)], news)
        self.assertEqual(body[132 + len(news) :], bytes(128 - len(news)))
        entry = self.server.last_entry()
        self.assertEqual(entry["errors"], [])
        fields = entry["fields"]
        self.assertEqual(fields["benchmark"], 777)
        self.assertEqual(fields["user_id"], 0x51574B0000000001)
        self.assertEqual(fields["memory"], 1 << 33)
        self.assertEqual(fields["client_kind"], 4)
        self.assertEqual(fields["client_subtype"], 2)
        self.assertEqual(fields["performance_fraction_bits"], "3F000000")
        self.assertEqual((fields["user_name"], fields["team"]), ("tester", "7"))

    def test_scripted_reply_fields(self):
        self.server.control({"cmd": "fault", "on": "assign", "work_address": 0,
                             "core_location": "example.org/dir/Win32/x86", "core_flags": 0x10,
                             "news": "N" * 200})
        body = post(self.server.ports["secondary"], bytes(assign_request(10))).body
        self.assertEqual(body[0:4], bytes(4))
        self.assertEqual(body[4:29], b"example.org/dir/Win32/x86")
        self.assertEqual(body[131], 0x10)
        self.assertEqual(body[132:259], b"N" * 127)  # cut to the field with its terminator
        self.assertEqual(body[259], 0)
        # The fault was used up: the next reply names the work server again.
        self.assertEqual(struct.unpack(">I", post(self.server.ports["secondary"],
                                                  bytes(assign_request(10))).body[:4])[0], LOOPBACK)

    def test_deviations_are_refused_with_their_offsets(self):
        cases = [
            ("size", lambda r: r + b"\0", "offset 0: request is 433 bytes, must be 432"),
            ("version", lambda r: r[:24] + b"3.24" + r[28:], "offset 24: version text is b'3.24\\x00\\x00\\x00\\x00', must be '3.25' NUL-padded"),
            ("word 32", lambda r: r[:32] + struct.pack(">I", 2) + r[36:], "offset 32: word_32 is 2, must be 1"),
            ("subtype", lambda r: r[:186] + struct.pack(">H", 3) + r[188:], "offset 186: client_subtype is 3, must be one of [2, 5]"),
            ("kind", lambda r: r[:184] + struct.pack(">H", 6) + r[186:], "offset 184: client_kind is 6, must be one of [0, 1, 2, 3, 4, 5]"),
            ("user name unterminated", lambda r: r[:48] + b"u" * 64 + r[112:], "offset 48: user_name is not NUL-terminated within 64 bytes"),
            ("team padding", lambda r: r[:112] + b"7\0x" + r[115:], "offset 114: team is not zero-padded after its terminator"),
            ("tail", lambda r: r[:431] + b"\1", "offset 431: must be zero (bytes 192..431)"),
        ]
        for name, mutate, expected in cases:
            with self.subTest(name):
                reply = post(self.server.ports["primary"], mutate(bytes(assign_request(10))))
                self.assertEqual(reply.status, 400)
                self.assertIn(expected, self.server.last_entry()["errors"])

    def test_lenient_server_answers_and_still_records(self):
        self.server.stop()
        from server_harness import ServerProcess

        self.server = ServerProcess("--lenient")
        self.addCleanup(self.server.stop)
        request = assign_request(10)
        struct.pack_into(">I", request, 40, 9)
        reply = post(self.server.ports["primary"], bytes(request))
        self.assertEqual(len(reply.body), 260)
        self.assertEqual(self.server.last_entry()["errors"], ["offset 40: word_40 is 9, must be 1"])


if __name__ == "__main__":
    unittest.main()

"""Scripted faults of the HTTP replies: each one reaches the wire as asked, and only once."""

import socket
import struct
import unittest

from server_harness import (ServerTestCase, assign_request, connect, post, read_reply,
                            recv_until_close, request_bytes)

ID_REPLY = bytes.fromhex("51574B0000000001")


class HttpFaultTest(ServerTestCase):
    def user_id_exchange(self, port_role="primary"):
        port = self.server.ports[port_role]
        with connect(port) as sock:
            sock.sendall(request_bytes(port, "POST", "/", bytes(assign_request(11))))
            return read_reply(sock)

    def script(self, **fault):
        self.server.control(dict(fault, cmd="fault", on="userid"))

    def test_reply_beginning_with_cr_lf(self):
        self.script(crlf=True)
        reply = self.user_id_exchange()
        self.assertEqual(reply.headers["content-length"], "10")
        self.assertEqual(reply.body, b"\r\n" + ID_REPLY)
        self.assertEqual(self.user_id_exchange().body, bytes.fromhex("51574B0000000002"))

    def test_http_1_0_status_line_closes_the_connection(self):
        self.script(version="HTTP/1.0")
        port = self.server.ports["primary"]
        with connect(port) as sock:
            sock.sendall(request_bytes(port, "POST", "/", bytes(assign_request(11))))
            reply = read_reply(sock)
            self.assertTrue(reply.status_line.startswith(b"HTTP/1.0 200 "))
            self.assertEqual(reply.body, ID_REPLY)
            self.assertEqual(reply.headers["connection"], "close")
            self.assertEqual(sock.recv(1), b"")

    def test_chunked_body(self):
        self.script(framing="chunked", chunk_size=3)
        reply = self.user_id_exchange()
        self.assertEqual(reply.headers["transfer-encoding"], "chunked")
        self.assertNotIn("content-length", reply.headers)
        self.assertEqual(reply.body, ID_REPLY)
        self.assertIn(b"\r\n\r\n3\r\nQWK\r\n3\r\n\0\0\0\r\n2\r\n\0\x01\r\n0\r\n\r\n", reply.raw)

    def test_body_ended_by_the_close(self):
        self.script(framing="close")
        reply = self.user_id_exchange()
        self.assertNotIn("content-length", reply.headers)
        self.assertNotIn("transfer-encoding", reply.headers)
        self.assertTrue(reply.ended_by_close)
        self.assertEqual(reply.body, ID_REPLY)

    def test_reply_without_status_line(self):
        self.script(framing="raw", crlf=True)
        reply = self.user_id_exchange()
        self.assertIsNone(reply.status)
        self.assertEqual(reply.raw, b"\r\n" + ID_REPLY)

    def test_connection_closed_mid_body(self):
        self.server.control({"cmd": "fault", "on": "work", "close_after": 600})
        port = self.server.ports["primary"]
        from server_harness import work_request

        with connect(port) as sock:
            sock.sendall(request_bytes(port, "POST", "/", bytes(work_request())))
            data = recv_until_close(sock)
        head, _, body = data.partition(b"\r\n\r\n")
        declared = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
        self.assertEqual(declared, 512 + 136 + 48 * 256)
        self.assertEqual(len(body), 600)
        self.assertEqual(body[:4], struct.pack(">I", 200))

    def test_slow_answer(self):
        self.script(delay_ms=1500)
        port = self.server.ports["primary"]
        with connect(port) as sock:
            sock.sendall(request_bytes(port, "POST", "/", bytes(assign_request(11))))
            sock.settimeout(0.2)
            with self.assertRaises(socket.timeout):
                sock.recv(1)
            sock.settimeout(30)
            self.assertEqual(read_reply(sock).body, ID_REPLY)

    def test_dripped_answer_arrives_whole(self):
        self.script(drip_bytes=7, drip_ms=5)
        self.assertEqual(self.user_id_exchange().body, ID_REPLY)

    def test_dropped_connection(self):
        self.script(drop=True, port="primary")
        port = self.server.ports["primary"]
        with connect(port) as sock:
            sock.sendall(request_bytes(port, "POST", "/", bytes(assign_request(11))))
            self.assertEqual(recv_until_close(sock), b"")
        self.assertEqual(self.server.last_entry()["fault"]["drop"], True)

    def test_fault_filters_by_listener_and_exchange(self):
        self.server.control({"cmd": "fault", "on": "userid", "port": "secondary", "status": 100, "times": 2})
        self.assertEqual(self.user_id_exchange("primary").status, 200)
        self.assertEqual(post(self.server.ports["primary"], bytes(assign_request(10))).status, 200)
        self.assertEqual(self.user_id_exchange("secondary").status, 100)
        self.assertEqual(self.user_id_exchange("secondary").status, 100)
        self.assertEqual(self.user_id_exchange("secondary").status, 200)

    def test_persistent_fault_and_clearing(self):
        self.script(status=503, times=-1)
        for _ in range(3):
            self.assertEqual(self.user_id_exchange().status, 503)
        self.server.control({"cmd": "clear_faults"})
        self.assertEqual(self.user_id_exchange().status, 200)

    def test_replaced_body(self):
        self.script(body_hex="0a0b")
        self.assertEqual(self.user_id_exchange().body, b"\x0a\x0b")

    def test_misspelt_fault_is_refused(self):
        from server_harness import http_request
        import json

        reply = http_request(self.server.ports["control"], "POST", "/control",
                             json.dumps({"cmd": "fault", "crfl": True}).encode())
        self.assertEqual(reply.status, 400)
        self.assertIn("unknown fault keys: crfl", json.loads(reply.body)["error"])
        for bad in ({"cmd": "fault", "delay_ms": "slow"}, {"cmd": "fault", "on": "everything"},
                    {"cmd": "fault", "times": 0}, {"cmd": "fault", "unit": {"particles": 1}},
                    {"cmd": "set", "deadline": "soon"}, {"cmd": "set", "strict": 1}):
            with self.subTest(bad):
                reply = http_request(self.server.ports["control"], "POST", "/control", json.dumps(bad).encode())
                self.assertEqual(reply.status, 400)
        self.assertEqual(self.server.state()["faults"], [])


class KeepAliveTest(ServerTestCase):
    def test_requests_share_one_connection(self):
        port = self.server.ports["secondary"]
        with connect(port) as sock:
            for expected in ("51574B0000000001", "51574B0000000002"):
                sock.sendall(request_bytes(port, "POST", "/", bytes(assign_request(11))))
                reply = read_reply(sock)
                self.assertEqual(reply.headers["connection"], "Keep-Alive")
                self.assertEqual(reply.body, bytes.fromhex(expected))

    def test_expect_100_continue(self):
        port = self.server.ports["primary"]
        body = bytes(assign_request(11))
        head = ("POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n"
                "Expect: 100-continue\r\n\r\n" % (port, len(body))).encode()
        with connect(port) as sock:
            sock.sendall(head)
            interim = read_reply(sock)
            self.assertEqual(interim.status_line, b"HTTP/1.1 100 Continue\r\n")
            sock.sendall(body)
            self.assertEqual(read_reply(sock).body, ID_REPLY)


if __name__ == "__main__":
    unittest.main()

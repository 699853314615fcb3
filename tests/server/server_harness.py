"""Starts the reference server on free loopback ports and talks to it over raw sockets.

The packet builders and the reply readers here are written from the protocol tables with
struct, not with the server's own modules, so the tests check the server against the tables.
"""

import json
import math
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QWK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
SERVER = os.path.join(SOURCE_DIR, "tools", "server", "qwk_server.py")
LOOPBACK = 0x7F000001
# Every socket operation of a test gives up after this long instead of hanging the suite.
SOCKET_TIMEOUT_S = 30.0


class ServerProcess:
    def __init__(self, *extra):
        self.dir = tempfile.mkdtemp(prefix="qwk-server-test-")
        self.journal_path = os.path.join(self.dir, "journal.jsonl")
        self.port_file = os.path.join(self.dir, "ports.json")
        self.control_file = os.path.join(self.dir, "control.json")
        self.core_dir = os.path.join(self.dir, "cores")
        os.mkdir(self.core_dir)
        command = [
            sys.executable,
            "-B",
            SERVER,
            "--journal", self.journal_path,
            "--port-file", self.port_file,
            "--control-file", self.control_file,
            "--core-dir", self.core_dir,
            "--seed", "7",
        ] + list(extra)
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        line = self.process.stdout.readline()
        if not line:
            self.process.wait()
            raise RuntimeError("server did not start: %s" % self.process.stderr.read().decode())
        self.ready = json.loads(line)
        self.ports = self.ready["ports"]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    # ----- control -----

    def control(self, *commands):
        body = json.dumps(list(commands)).encode()
        reply = http_request(self.ports["control"], "POST", "/control", body)
        if reply.status != 200:
            raise AssertionError("control refused: %s" % reply.body)
        return json.loads(reply.body)

    def state(self):
        return json.loads(http_request(self.ports["control"], "GET", "/state").body)

    def journal(self):
        return json.loads(http_request(self.ports["control"], "GET", "/journal").body)

    def last_entry(self):
        return self.journal()[-1]


class Reply:
    def __init__(self):
        self.status_line = b""
        self.status = None
        self.headers = {}
        self.body = b""
        self.raw = b""
        self.ended_by_close = False


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), count))
        data += piece
    return data


def recv_line(sock):
    line = b""
    while not line.endswith(b"\r\n"):
        piece = sock.recv(1)
        if not piece:
            raise EOFError("connection closed inside a line")
        line += piece
    return line


def recv_until_close(sock):
    data = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            return data
        data += piece


def read_reply(sock):
    """One whole response in whatever framing it comes; raw keeps the bytes as they arrived."""
    reply = Reply()
    first = sock.recv(8, socket.MSG_WAITALL)
    if not first.upper().startswith(b"HTTP/"):
        reply.body = first + recv_until_close(sock)
        reply.raw = reply.body
        reply.ended_by_close = True
        return reply
    line = first + recv_line(sock)
    reply.status_line = line
    reply.status = int(line.split(b" ")[1])
    raw = line
    while True:
        header = recv_line(sock)
        raw += header
        if header == b"\r\n":
            break
        name, _, value = header.decode("latin-1").partition(":")
        reply.headers[name.strip().lower()] = value.strip()
    if "content-length" in reply.headers:
        reply.body = recv_exact(sock, int(reply.headers["content-length"]))
        raw += reply.body
    elif reply.status == 100 and not reply.headers:
        pass  # an interim answer ahead of the real one
    elif reply.headers.get("transfer-encoding") == "chunked":
        while True:
            size_line = recv_line(sock)
            raw += size_line
            size = int(size_line.strip(), 16)
            chunk = recv_exact(sock, size + 2)
            raw += chunk
            if size == 0:
                break
            reply.body += chunk[:-2]
    else:
        reply.body = recv_until_close(sock)
        raw += reply.body
        reply.ended_by_close = True
    reply.raw = raw
    return reply


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=SOCKET_TIMEOUT_S)
    return sock


def request_bytes(port, method, path, body=b"", extra_headers=""):
    head = "%s http://127.0.0.1:%d%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sConnection: Keep-Alive\r\n" % (
        method, port, path, port, extra_headers)
    if method == "POST":
        head += "Content-Length: %d\r\n" % len(body)
    return (head + "\r\n").encode() + body


def http_request(port, method, path, body=b"", extra_headers=""):
    with connect(port) as sock:
        sock.sendall(request_bytes(port, method, path, body, extra_headers))
        return read_reply(sock)


def post(port, body):
    return http_request(port, "POST", "/", body)


# ----- request packets, built from the tables -----

def put_text(buffer, offset, text):
    encoded = text.encode()
    buffer[offset : offset + len(encoded)] = encoded


def assign_request(packet_type, user_id=0, benchmark=0, user="tester", team="7", memory=0,
                   kind=0, subtype=2, fraction=0.0, cpu=0x1234, os_code=0):
    out = bytearray(432)
    struct.pack_into(">II", out, 0, packet_type, 0)
    if packet_type == 10:
        struct.pack_into(">QQ", out, 8, benchmark, user_id)
        struct.pack_into(">QHHf", out, 176, memory, kind, subtype, fraction)
    put_text(out, 24, "3.25")
    struct.pack_into(">IIII", out, 32, 1, cpu, 1, os_code)
    put_text(out, 48, user)
    put_text(out, 112, team)
    return out


def work_request(user_id=0x51574B0000000001, machine=1, benchmark=1000, finished=0, address=LOOPBACK,
                 request_kind=101, user="tester", team="7"):
    out = bytearray(512)
    struct.pack_into(">IIII", out, 0, 100, request_kind, 325, 0)
    struct.pack_into(">II", out, 84, machine, address)
    put_text(out, 160, user)
    put_text(out, 224, team)
    struct.pack_into(">QQ", out, 288, user_id + machine, benchmark)
    struct.pack_into(">II", out, 312, 0x1234, 0)
    struct.pack_into(">I", out, 324, finished)
    return out


def results_request(results, core_type=0xA0, user_id=0x51574B0000000001, machine=1, address=LOOPBACK,
                    declared=None):
    out = bytearray(512)
    size = len(results) if declared is None else declared
    struct.pack_into(">IIII", out, 0, 300, core_type, 325, size)
    struct.pack_into(">II", out, 84, machine, address)
    put_text(out, 160, "tester")
    put_text(out, 224, "7")
    struct.pack_into(">Q", out, 288, user_id + machine)
    struct.pack_into(">II", out, 304, 1, 1)
    struct.pack_into(">II", out, 312, 0x1234, 0)
    return bytes(out) + results


def ack_of(reply):
    assert len(reply.body) == 512, "acknowledgement of %d bytes" % len(reply.body)
    return struct.unpack_from(">I", reply.body, 0)[0]


# ----- an independent run of the sample core's physics, for genuine results -----

def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def _forces(pos, box, rc):
    n = len(pos)
    acc = [[0.0, 0.0, 0.0] for _ in range(n)]
    pe = 0.0
    rc2 = rc * rc
    shift = 4.0 * (rc ** -12 - rc ** -6)
    for i in range(n):
        for j in range(i + 1, n):
            d = [pos[i][k] - pos[j][k] for k in range(3)]
            d = [c - box * round(c / box) for c in d]
            r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2]
            if r2 < rc2:
                inv2 = 1.0 / r2
                inv6 = inv2 ** 3
                pe += 4.0 * (inv6 * inv6 - inv6) - shift
                f = 24.0 * (2.0 * inv6 * inv6 - inv6) * inv2
                for k in range(3):
                    acc[i][k] += f * d[k]
                    acc[j][k] -= f * d[k]
    return acc, pe


def compute_results(unit):
    """The results file for a unit, by velocity Verlet as the sample core runs it."""
    n, steps, factor = struct.unpack_from("<III", unit, 72)
    dt, box, rc = struct.unpack_from("<3d", unit, 88)
    reals = struct.unpack_from("<%dd" % (6 * n), unit, 136)
    pos = [list(reals[3 * i : 3 * i + 3]) for i in range(n)]
    vel = [list(reals[3 * (n + i) : 3 * (n + i) + 3]) for i in range(n)]
    acc, pe_i = _forces(pos, box, rc)
    ke_i = 0.5 * sum(c * c for v in vel for c in v)
    total = steps * (factor or 1)
    pe = pe_i
    for _ in range(total):
        for i in range(n):
            for k in range(3):
                vel[i][k] += 0.5 * dt * acc[i][k]
                pos[i][k] = (pos[i][k] + dt * vel[i][k]) % box
        acc, pe = _forces(pos, box, rc)
        for i in range(n):
            for k in range(3):
                vel[i][k] += 0.5 * dt * acc[i][k]
    ke = 0.5 * sum(c * c for v in vel for c in v)
    body = b"".join(struct.pack("<3d", *p) for p in pos) + b"".join(struct.pack("<3d", *v) for v in vel)
    head = b"QWKR" + struct.pack("<I", 1) + unit[8:72]
    head += struct.pack("<QII4dQ", fnv1a64(unit), n, total, pe_i, ke_i, pe, ke, 0)
    head += struct.pack("<Q", fnv1a64(body))
    return head + body


def reseal(results):
    """Results with their own digest recomputed after a change to their body."""
    out = bytearray(results)
    struct.pack_into("<Q", out, 128, fnv1a64(bytes(out[136:])))
    return bytes(out)


class ServerTestCase(unittest.TestCase):
    """Each test gets a fresh server on free ports; extra_args are added to its command line."""

    extra_args = ()

    def setUp(self):
        self.server = ServerProcess(*self.extra_args)
        self.addCleanup(self.server.stop)

    def fetch_unit(self, port=None, **kw):
        reply = post(port or self.server.ports["primary"], bytes(work_request(**kw)))
        self.assertEqual(reply.status, 200, reply.body[:200])
        header, payload = reply.body[:512], reply.body[512:]
        return header, payload

    def small_units(self, particles=32, steps=20):
        self.server.control({"cmd": "set", "unit": {"particles": particles, "steps": steps}})


def finite(x):
    return math.isfinite(x)


def random_bytes(count, seed=1):
    return bytes(random.Random(seed).getrandbits(8) for _ in range(count))

#!/usr/bin/env python3
"""Reference project server: assignment, work and results server and core-bundle file server.

One process on one loopback address listens on four ports: the primary and the secondary
assignment server (each also answers work requests, since a client asks for work on the port
where its assignment came from), the results server named in every work reply, and a control
port for tests. Every request is checked against the packet tables and written to the journal;
faults for coming exchanges can be scripted through the control port or a control file.
See README.md beside this file for the options and formats.
"""

import argparse
import copy
import hashlib
import json
import os
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import lj_units  # noqa: E402
import packets  # noqa: E402

# Longest request line or header line accepted.
MAX_LINE = 8192
# Largest request header block, so a broken peer cannot make the server collect without end.
MAX_HEADER_BYTES = 65536
# Largest request body: a results header with the largest results file, plus slack for damage.
MAX_BODY = packets.HEADER_SIZE + packets.MAX_PAYLOAD + 65536
# Journal entries carry the payload bytes in hex up to this size, and only a digest beyond.
MAX_JOURNAL_PAYLOAD_HEX = 65536
# Poll period of the control file.
CONTROL_FILE_POLL_S = 0.05
# Acknowledgement codes of the results exchange.
ACK_ACCEPTED = 400
ACK_PROBLEM_WITH_UNIT = 404
ACK_WRONG_CORE_TYPE = 430
ACK_ALREADY_RECEIVED = 434
ACK_DEADLINE_PASSED = 440
ACK_SIGNATURE_MISMATCH = 444
ACK_SIZE_ZERO = 450
ACK_INCOMPLETE_PAYLOAD = 454

ROLES = ("primary", "secondary", "results", "control")
EXCHANGES = ("any", "userid", "assign", "work", "results", "file")

# Keys a scripted fault may carry; anything else is refused so a misspelt fault is not ignored.
FAULT_KEYS = {
    "on": "exchange it applies to: " + ", ".join(EXCHANGES),
    "port": "listener it applies to: any or one of " + ", ".join(ROLES[:3]),
    "times": "how many exchanges it affects (default 1, -1 for every one)",
    "drop": "close the connection without any reply",
    "delay_ms": "wait this long before answering",
    "drip_bytes": "send the response in pieces of this many bytes",
    "drip_ms": "pause between pieces",
    "crlf": "begin the body with CR LF",
    "version": "HTTP version text of the status line, e.g. HTTP/1.0",
    "status": "HTTP status code",
    "framing": "length (default), chunked, close (no length, ends with the close), raw (no status line)",
    "chunk_size": "bytes per chunk for chunked framing",
    "close_after": "close the connection after this many body bytes",
    "ack": "acknowledgement code of a results reply",
    "payload_size": "payload size of a work reply (the payload is padded or cut to it)",
    "packet_type": "packet type word of a work reply",
    "deadline": "deadline seconds of a work reply",
    "work_address": "work server address of an assignment reply (dotted or a number, 0 allowed)",
    "results_address": "results server address of a work reply (dotted or a number, 0 allowed)",
    "results_port": "results port of a work reply",
    "core_type": "core type number of a work reply",
    "core_name": "core name of a work reply",
    "core_location": "core location of an assignment reply",
    "core_flags": "core location flags of an assignment reply",
    "news": "news text of an assignment reply",
    "user_id": "user ID of a user-ID reply",
    "unit": "unit fields for the unit of a work reply (see lj_units.UnitPlan)",
    "body_hex": "replace the whole reply body with these bytes",
}
FRAMINGS = ("length", "chunked", "close", "raw")
NUMERIC_FAULT_KEYS = {
    "times", "delay_ms", "drip_bytes", "drip_ms", "status", "chunk_size", "close_after", "ack",
    "payload_size", "packet_type", "deadline", "results_port", "core_type", "core_flags", "user_id",
}
SETTING_TYPES = {
    "deadline": (int,), "core_type": (int,), "core_flags": (int,), "reply_results_port": (int, type(None)),
    "core_name": (str,), "core_location": (str,), "news": (str,), "strict": (bool,),
}
TEXT_FAULT_KEYS = {"on", "port", "version", "framing", "core_name", "core_location", "news", "body_hex"}


class BadRequest(Exception):
    pass


def parse_address(value):
    if isinstance(value, int):
        return value & 0xFFFFFFFF
    return packets.ipv4_value(str(value))


def validate_fault(fault):
    if not isinstance(fault, dict):
        raise ValueError("a fault is a JSON object")
    unknown = sorted(set(fault) - set(FAULT_KEYS) - {"cmd"})
    if unknown:
        raise ValueError("unknown fault keys: %s" % ", ".join(unknown))
    if fault.get("on", "any") not in EXCHANGES:
        raise ValueError("fault 'on' must be one of %s" % ", ".join(EXCHANGES))
    if fault.get("port", "any") not in ("any",) + ROLES[:3]:
        raise ValueError("fault 'port' must be any, primary, secondary or results")
    if fault.get("framing", "length") not in FRAMINGS:
        raise ValueError("fault 'framing' must be one of %s" % ", ".join(FRAMINGS))
    if "unit" in fault:
        lj_units.UnitPlan().update(fault["unit"])
    for key in ("work_address", "results_address"):
        if key in fault:
            parse_address(fault[key])
    if "body_hex" in fault:
        bytes.fromhex(fault["body_hex"])
    for key in NUMERIC_FAULT_KEYS & set(fault):
        if isinstance(fault[key], bool) or not isinstance(fault[key], (int, float)):
            raise ValueError("fault %r must be a number" % key)
    for key in TEXT_FAULT_KEYS & set(fault):
        if not isinstance(fault[key], str):
            raise ValueError("fault %r must be a text" % key)
    times = fault.get("times", 1)
    if not isinstance(times, int) or (times < 1 and times != -1):
        raise ValueError("fault 'times' must be a positive count or -1")
    clean = dict(fault)
    clean.pop("cmd", None)
    clean.setdefault("on", "any")
    clean.setdefault("port", "any")
    clean.setdefault("times", 1)
    return clean


class Server:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.shutdown_requested = False
        self.faults = []
        self.units = {}  # unit digest -> unit record
        self.units_by_serial = {}
        self.issued_user_ids = []
        self.journal = []
        self.clock_offset = 0.0
        self.next_user_id = args.first_user_id
        self.next_serial = 1
        self.seed = args.seed if args.seed is not None else int(time.time())
        self.unit_plan = lj_units.UnitPlan(
            particles=args.particles, steps=args.steps, size_factor=args.size_factor
        )
        self.settings = {
            "deadline": args.deadline,
            "core_type": args.core_type,
            "core_name": args.core_name,
            "core_location": args.core_location,
            "core_flags": args.core_flags,
            "news": args.news,
            "reply_results_port": args.reply_results_port,
            "strict": not args.lenient,
        }
        if args.resume:
            if not args.journal:
                raise SystemExit("--resume needs --journal")
            self.resume(args.journal)
        self.journal_file = open(args.journal, "a", encoding="utf-8") if args.journal else None
        if self.journal_file and args.sync_journal:
            sync_directory(os.path.dirname(os.path.abspath(args.journal)))
        self.listeners = {}
        self.ports = {}

    # ----- state shared by the connection threads -----

    def now(self):
        return time.time() + self.clock_offset

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.journal) + 1
            self.journal.append(entry)
            if self.journal_file:
                self.journal_file.write(json.dumps(entry, sort_keys=True) + "\n")
                self.journal_file.flush()
                if self.args.sync_journal:
                    os.fsync(self.journal_file.fileno())

    def resume(self, path):
        """Carries on from the journal a previous run of this server left: its entries, the units it
        issued (rebuilt from their seeds and checked against their digests), the acknowledgements
        they got, the user IDs and serials handed out. A last line cut short (the machine went down
        while it was written, before its reply went out) is dropped from the file."""
        try:
            with open(path, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            return
        whole = text[: text.rfind(b"\n") + 1]
        if len(whole) != len(text):
            with open(path, "r+b") as f:
                f.truncate(len(whole))
                f.flush()
                os.fsync(f.fileno())
        for line in whole.decode("utf-8").splitlines():
            self.replay(json.loads(line))

    def replay(self, entry):
        self.journal.append(entry)
        reply = entry.get("reply") or {}
        kind = entry.get("kind")
        if kind == "userid" and "user_id" in reply:
            self.issued_user_ids.append(reply["user_id"])
            self.next_user_id = max(self.next_user_id, reply["user_id"] + 1)
        elif kind == "work" and "unit" in entry:
            unit = entry["unit"]
            self.next_serial = max(self.next_serial, unit["serial"] + 1)
            data = lj_units.make_unit(unit["name"], lj_units.UnitPlan(**unit["plan"]), unit["seed"])
            if "payload_size" in (entry.get("fault") or {}):
                size = int(entry["fault"]["payload_size"])
                data = data[:size].ljust(size, b"\0")
            digest = lj_units.fnv1a64(data)
            if "%016X" % digest != unit["digest"]:
                raise SystemExit("journal entry %d: unit %s does not rebuild to its digest" % (entry["seq"], unit["name"]))
            self.units[digest] = (unit, data)
            self.units_by_serial[unit["serial"]] = unit
        elif kind == "results" and "ack" in reply:
            unit = self.units_by_serial.get((entry.get("check") or {}).get("unit_serial"))
            if unit is not None:
                unit["acks"].append(reply["ack"])
                if reply["ack"] == ACK_ACCEPTED:
                    unit["accepted"] = True
                    unit["accepted_at"] = entry["time"]

    def take_fault(self, exchange, role):
        with self.lock:
            for fault in self.faults:
                if fault["on"] in ("any", exchange) and fault["port"] in ("any", role):
                    if fault["times"] > 0:
                        fault["times"] -= 1
                        if fault["times"] == 0:
                            self.faults.remove(fault)
                    return dict(fault)
        return {}

    # ----- listeners -----

    def bind(self):
        wanted = {
            "primary": self.args.primary_port,
            "secondary": self.args.secondary_port,
            "results": self.args.results_port,
            "control": self.args.control_port,
        }
        for role in ROLES:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((self.args.host, wanted[role]))
            sock.listen(64)
            self.listeners[role] = sock
            self.ports[role] = sock.getsockname()[1]
        if self.settings["core_location"] is None:
            self.settings["core_location"] = "%s:%d%s" % (self.args.host, self.ports["primary"], self.args.core_prefix)

    def serve(self):
        for role, sock in self.listeners.items():
            threading.Thread(target=self.accept_loop, args=(role, sock), daemon=True).start()
        if self.args.control_file:
            threading.Thread(target=self.control_file_loop, daemon=True).start()

    def accept_loop(self, role, sock):
        while not self.stop.is_set():
            try:
                conn, peer = sock.accept()
            except OSError:
                return
            threading.Thread(target=self.connection, args=(role, conn, peer), daemon=True).start()

    def close(self):
        self.stop.set()
        for sock in self.listeners.values():
            try:
                sock.close()
            except OSError:
                pass
        if self.journal_file:
            with self.lock:
                self.journal_file.close()
                self.journal_file = None

    # ----- HTTP -----

    def connection(self, role, conn, peer):
        conn.settimeout(self.args.idle_timeout)
        reader = conn.makefile("rb")
        try:
            while not self.stop.is_set():
                try:
                    request = self.read_request(reader, conn)
                except ValueError as error:
                    raise BadRequest("malformed request: %s" % error) from error
                if request is None:
                    break
                request["role"] = role
                request["port"] = self.ports[role]
                request["peer"] = "%s:%d" % peer
                request["local_address"] = conn.getsockname()[0]
                if role == "control":
                    keep = self.handle_control(conn, request)
                else:
                    try:
                        keep = self.handle_exchange(conn, request)
                    except (ValueError, TypeError, KeyError, struct.error) as error:
                        self.record({"time": self.now(), "role": role, "port": self.ports[role],
                                     "peer": request["peer"], "kind": "server_error",
                                     "errors": ["server: %s" % error], "warnings": []})
                        self.send(conn, request, b"server error\n", {}, status=500, content_type="text/plain")
                        keep = False
                if not keep:
                    break
        except BadRequest as error:
            self.record({"time": self.now(), "role": role, "port": self.ports[role], "peer": "%s:%d" % peer,
                         "kind": "bad_http", "errors": ["http: %s" % error], "warnings": []})
        except (OSError, ValueError):
            pass
        finally:
            try:
                reader.close()
                conn.close()
            except OSError:
                pass

    def read_request(self, reader, conn):
        line = reader.readline(MAX_LINE + 1)
        while line in (b"\r\n", b"\n"):
            line = reader.readline(MAX_LINE + 1)
        if not line:
            return None
        if len(line) > MAX_LINE or not line.endswith(b"\n"):
            raise BadRequest("request line too long or cut")
        parts = line.decode("latin-1").strip().split(" ")
        if len(parts) != 3:
            raise BadRequest("malformed request line")
        method, target, version = parts
        headers = {}
        total = 0
        while True:
            hline = reader.readline(MAX_LINE + 1)
            total += len(hline)
            if not hline or total > MAX_HEADER_BYTES or not hline.endswith(b"\n"):
                raise BadRequest("request header too long or cut")
            if hline in (b"\r\n", b"\n"):
                break
            name, _, value = hline.decode("latin-1").partition(":")
            key = name.strip().lower()
            headers[key] = (headers[key] + ", " if key in headers else "") + value.strip()
        if headers.get("expect", "").lower() == "100-continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = b""
        if "chunked" in headers.get("transfer-encoding", "").lower():
            body = self.read_chunked(reader)
        elif "content-length" in headers:
            length = int(headers["content-length"])
            if length < 0 or length > MAX_BODY:
                raise BadRequest("request body too large")
            body = reader.read(length)
            if len(body) != length:
                raise BadRequest("request body cut short")
        parsed = urllib.parse.urlsplit(target)
        return {
            "method": method,
            "target": target,
            "path": urllib.parse.unquote(parsed.path) if parsed.path else "",
            "query": parsed.query,
            "http_version": version,
            "headers": headers,
            "body": body,
        }

    def read_chunked(self, reader):
        body = b""
        while True:
            size_line = reader.readline(MAX_LINE + 1)
            size = int(size_line.split(b";")[0].strip() or b"x", 16)
            if size == 0:
                while reader.readline(MAX_LINE + 1) not in (b"\r\n", b"\n", b""):
                    pass
                return body
            if len(body) + size > MAX_BODY:
                raise BadRequest("request body too large")
            body += reader.read(size)
            reader.readline(MAX_LINE + 1)

    @staticmethod
    def wants_keep_alive(request):
        connection = request["headers"].get("connection", "").lower()
        if request["http_version"].upper() == "HTTP/1.1":
            return "close" not in connection
        return "keep-alive" in connection

    def send(self, conn, request, body, fault, status=200, content_type="application/octet-stream"):
        """Sends one response shaped by the fault; returns whether the connection stays open."""
        if fault.get("delay_ms"):
            time.sleep(fault["delay_ms"] / 1000.0)
        if fault.get("drop"):
            return False
        if fault.get("crlf"):
            body = b"\r\n" + body
        status = int(fault.get("status", status))
        version = fault.get("version", "HTTP/1.1")
        framing = fault.get("framing", "length")
        keep = self.wants_keep_alive(request) and version == "HTTP/1.1" and framing in ("length", "chunked")
        reason = {200: "OK", 100: "Continue", 400: "Bad Request", 404: "Not Found", 500: "Server Error"}.get(status, "Status")
        head = "%s %d %s\r\nContent-Type: %s\r\n" % (version, status, reason, content_type)
        if framing == "length":
            head += "Content-Length: %d\r\n" % len(body)
            wire_body = body
        elif framing == "chunked":
            head += "Transfer-Encoding: chunked\r\n"
            step = max(1, int(fault.get("chunk_size", 100)))
            pieces = [b"%x\r\n%s\r\n" % (len(body[i : i + step]), body[i : i + step]) for i in range(0, len(body), step)]
            wire_body = b"".join(pieces) + b"0\r\n\r\n"
        else:
            wire_body = body
        head += "Connection: %s\r\n\r\n" % ("Keep-Alive" if keep else "close")
        wire_head = b"" if framing == "raw" else head.encode("latin-1")
        if "close_after" in fault:
            wire_body = wire_body[: int(fault["close_after"])]
            keep = False
        wire = wire_head + wire_body
        step = int(fault.get("drip_bytes", 0))
        if step > 0:
            for i in range(0, len(wire), step):
                conn.sendall(wire[i : i + step])
                time.sleep(fault.get("drip_ms", 10) / 1000.0)
        else:
            conn.sendall(wire)
        if not keep:
            try:
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        return keep

    # ----- project exchanges -----

    def handle_exchange(self, conn, request):
        body = request["body"]
        entry = {
            "time": self.now(),
            "role": request["role"],
            "port": request["port"],
            "peer": request["peer"],
            "method": request["method"],
            "target": request["target"],
            "path": request["path"],
            "http_version": request["http_version"],
            "headers": request["headers"],
            "body_length": len(body),
            "body_hex": body[: packets.HEADER_SIZE].hex(),
            "errors": [],
            "warnings": [],
        }
        if request["method"] == "GET":
            return self.handle_file(conn, request, entry)
        http_errors = []
        if request["method"] != "POST":
            http_errors.append("method %s, must be POST" % request["method"])
        if request["path"] != "/":
            http_errors.append("request path %r, must be /" % request["path"])
        if request["http_version"].upper() == "HTTP/1.1" and "host" not in request["headers"]:
            http_errors.append("HTTP/1.1 request without a Host header")
        if "content-length" not in request["headers"]:
            http_errors.append("request without Content-Length")
        kind = "unknown"
        packet_type = packets.u32(body, 0) if len(body) >= 4 else None
        if packet_type in packets.KIND_BY_TYPE:
            kind = packets.KIND_BY_TYPE[packet_type]
        entry["kind"] = kind
        entry["type"] = packet_type
        entry["errors"].extend("http: " + e for e in http_errors)
        local = packets.ipv4_value(request["local_address"])
        if kind in ("userid", "assign"):
            checker = packets.check_assign_request(body)
        elif kind in ("work", "results"):
            checker = packets.check_request_header(body, local)
        else:
            checker = None
            entry["errors"].append("offset 0: unknown packet type %s or body of %d bytes" % (packet_type, len(body)))
        if checker is not None:
            entry["fields"] = checker.fields
            entry["errors"].extend(checker.errors)
        # A damaged results transfer gets its own acknowledgement; other deviations are refused
        # before any scripted fault is used up.
        size_ack = kind == "results" and self.size_ack(checker.fields, len(body) - packets.HEADER_SIZE)
        refuse = checker is None or (entry["errors"] and self.settings["strict"] and not size_ack)
        fault = {} if refuse else self.take_fault(kind, request["role"])
        entry["fault"] = fault or None
        if refuse:
            reply, info = None, {}
        elif kind == "results":
            reply, info = self.results_reply(body, checker, entry, fault)
        elif kind == "userid":
            reply, info = self.user_id_reply(fault)
        elif kind == "assign":
            reply, info = self.assign_reply(checker, fault, request)
        else:
            reply, info = self.work_reply(checker, fault, request, entry)
        if reply is None:
            text = ("refused: " + "; ".join(entry["errors"])).encode("latin-1", "replace")
            entry["reply"] = {"status": 400, "length": len(text)}
            self.record(entry)
            return self.send(conn, request, text, {}, status=400, content_type="text/plain")
        if "body_hex" in fault:
            reply = bytes.fromhex(fault["body_hex"])
        info.update({"status": int(fault.get("status", 200)), "length": len(reply)})
        entry["reply"] = info
        self.record(entry)
        return self.send(conn, request, reply, fault)

    def user_id_reply(self, fault):
        with self.lock:
            if "user_id" in fault:
                user_id = int(fault["user_id"]) & 0xFFFFFFFFFFFFFFFF
            else:
                user_id = self.next_user_id
                self.next_user_id += 1
            self.issued_user_ids.append(user_id)
        return packets.user_id_reply(user_id), {"user_id": user_id, "user_id_hex": "%016X" % user_id}

    def assign_reply(self, checker, fault, request):
        with self.lock:
            settings = dict(self.settings)
            known = checker.fields.get("user_id") in self.issued_user_ids
        address = parse_address(fault.get("work_address", self.args.work_address or request["local_address"]))
        location = fault.get("core_location", settings["core_location"])
        flags = int(fault.get("core_flags", settings["core_flags"]))
        news = fault.get("news", settings["news"])
        reply = packets.assign_reply(address, location, flags, news)
        info = {
            "work_address": packets.ipv4_text(address),
            "core_location": location,
            "core_flags": flags,
            "news": news,
            "user_id_issued_here": known,
        }
        return reply, info

    def work_reply(self, checker, fault, request, entry):
        with self.lock:
            settings = dict(self.settings)
            plan = self.unit_plan.copy()
            serial = self.next_serial
            self.next_serial += 1
        if "unit" in fault:
            plan.update(fault["unit"])
        name = "qwk-lj%d-u%06d" % (int(plan.particles), serial)
        seed = plan.seed if plan.seed is not None else self.seed * 1000003 + serial
        data = lj_units.make_unit(name, plan, seed)
        if "payload_size" in fault:
            size = int(fault["payload_size"])
            data = data[:size].ljust(size, b"\0")
        deadline = int(fault.get("deadline", settings["deadline"]))
        core_type = int(fault.get("core_type", settings["core_type"]))
        core_name = fault.get("core_name", settings["core_name"])
        results_address = parse_address(
            fault.get("results_address", self.args.results_address or request["local_address"])
        )
        port_setting = settings["reply_results_port"]
        results_port = int(fault.get("results_port", self.ports["results"] if port_setting is None else port_setting))
        packet_type = int(fault.get("packet_type", packets.TYPE_WORK_REPLY))
        header = packets.work_reply_header(
            packet_type, core_type, serial, len(data), results_address, results_port, core_name, deadline
        )
        issued = self.now()
        digest = lj_units.fnv1a64(data)
        unit = {
            "serial": serial,
            "name": name,
            "digest": "%016X" % digest,
            "core_type": core_type,
            "issued": issued,
            "deadline": deadline,
            "deadline_at": issued + deadline if deadline > 0 else None,
            "user_id": checker.fields.get("user_id"),
            "plan": plan.as_dict(),
            "seed": seed,
            "payload_length": len(data),
            "accepted": False,
            "acks": [],
        }
        with self.lock:
            self.units[digest] = (unit, data)
            self.units_by_serial[serial] = unit
        entry["unit"] = copy.deepcopy(unit)
        info = {
            "packet_type": packet_type,
            "unit_serial": serial,
            "unit_name": name,
            "payload_size": len(data),
            "core_type": core_type,
            "core_name": core_name,
            "results_address": packets.ipv4_text(results_address),
            "results_port": results_port,
            "deadline": deadline,
        }
        return header + data, info

    @staticmethod
    def size_ack(fields, followed):
        """Whether the results size in the header alone decides the acknowledgement."""
        declared = fields.get("results_length")
        return declared is not None and (declared == 0 or declared != followed)

    def results_reply(self, body, checker, entry, fault):
        fields = checker.fields
        payload = body[packets.HEADER_SIZE :]
        entry["payload_length"] = len(payload)
        entry["payload_sha256"] = hashlib.sha256(payload).hexdigest()
        if len(payload) <= MAX_JOURNAL_PAYLOAD_HEX:
            entry["payload_hex"] = payload.hex()
        declared = fields.get("results_length")
        check = {}
        unit = None
        if declared == 0:
            code, check["reason"] = ACK_SIZE_ZERO, "header names a results size of 0"
        elif declared != len(payload):
            code, check["reason"] = ACK_INCOMPLETE_PAYLOAD, "header names %s bytes, %d followed" % (declared, len(payload))
        else:
            code, unit = self.judge_results(payload, fields, check)
        if "ack" in fault:
            check["scripted"] = True
            code = int(fault["ack"])
        with self.lock:
            if unit is not None:
                unit["acks"].append(code)
                if code == ACK_ACCEPTED:
                    unit["accepted"] = True
                    unit["accepted_at"] = self.now()
        if unit is not None:
            check["unit_serial"] = unit["serial"]
            check["unit_name"] = unit["name"]
        entry["check"] = check
        return packets.ack_reply(code), {"ack": code}

    def judge_results(self, payload, fields, check):
        """The acknowledgement code for a well-formed results upload, and the unit it names."""
        try:
            name, unit_digest = lj_units.read_results_identity(payload)
        except lj_units.ResultsRefused as refused:
            check["reason"] = refused.reason
            return (ACK_SIGNATURE_MISMATCH if refused.kind == "corrupt" else ACK_PROBLEM_WITH_UNIT), None
        with self.lock:
            found = self.units.get(unit_digest)
        if found is None or found[0]["name"] != name:
            check["reason"] = "no unit %r with digest %016X was issued here" % (name, unit_digest)
            return ACK_PROBLEM_WITH_UNIT, None
        unit, data = found
        if fields.get("core_type") != unit["core_type"]:
            check["reason"] = "core type %s, the unit was issued for %d" % (fields.get("core_type"), unit["core_type"])
            return ACK_WRONG_CORE_TYPE, unit
        if unit["accepted"]:
            check["reason"] = "results for this unit were already accepted"
            return ACK_ALREADY_RECEIVED, unit
        if unit["deadline_at"] is not None and self.now() > unit["deadline_at"]:
            check["reason"] = "deadline passed %.3f s ago" % (self.now() - unit["deadline_at"])
            return ACK_DEADLINE_PASSED, unit
        if unit["user_id"] is not None and fields.get("user_id") != unit["user_id"]:
            check["warning"] = "results sent under another user ID than the unit was fetched with"
        try:
            figures = lj_units.check_results(data, payload)
        except lj_units.ResultsRefused as refused:
            check["reason"] = refused.reason
            return (ACK_SIGNATURE_MISMATCH if refused.kind == "corrupt" else ACK_PROBLEM_WITH_UNIT), unit
        check["figures"] = figures
        check["reason"] = "accepted"
        return ACK_ACCEPTED, unit

    def handle_file(self, conn, request, entry):
        entry["kind"] = "file"
        fault = self.take_fault("file", request["role"])
        entry["fault"] = fault or None
        content, status = self.file_content(request["path"], entry)
        entry["reply"] = {"status": int(fault.get("status", status)), "length": len(content)}
        self.record(entry)
        return self.send(conn, request, content, fault, status=status)

    def file_content(self, path, entry):
        """Bytes of a file under the core directory; nothing outside it is ever served."""
        prefix = self.args.core_prefix.rstrip("/") + "/"
        root = os.path.realpath(self.args.core_dir) if self.args.core_dir else None
        if root is None or not path.startswith(prefix):
            entry["errors"].append("no file at %r" % path)
            return b"not found\n", 404
        candidate = os.path.realpath(os.path.join(root, path[len(prefix) :]))
        if os.path.commonpath([root, candidate]) != root or not os.path.isfile(candidate):
            entry["errors"].append("no file at %r" % path)
            return b"not found\n", 404
        with open(candidate, "rb") as f:
            content = f.read()
        entry["file"] = candidate
        entry["file_sha256"] = hashlib.sha256(content).hexdigest()
        return content, 200

    # ----- control -----

    def state(self):
        with self.lock:
            units = copy.deepcopy(list(self.units_by_serial.values()))
            return {
                "host": self.args.host,
                "ports": dict(self.ports),
                "pid": os.getpid(),
                "clock_offset": self.clock_offset,
                "now": self.now(),
                "settings": dict(self.settings),
                "unit_plan": self.unit_plan.as_dict(),
                "faults": [dict(f) for f in self.faults],
                "units": units,
                "issued_user_ids": list(self.issued_user_ids),
                "requests": len(self.journal),
            }

    def apply(self, command):
        """Applies one control command; returns a JSON-able answer or raises ValueError."""
        if not isinstance(command, dict) or "cmd" not in command:
            raise ValueError("a command is a JSON object with a 'cmd' key")
        cmd = command["cmd"]
        if cmd == "fault":
            fault = validate_fault(command)
            with self.lock:
                self.faults.append(fault)
            return {"ok": True, "fault": fault}
        if cmd == "clear_faults":
            with self.lock:
                self.faults.clear()
            return {"ok": True}
        if cmd == "set":
            values = {k: v for k, v in command.items() if k != "cmd"}
            unit = values.pop("unit", None)
            unknown = sorted(set(values) - set(self.settings))
            if unknown:
                raise ValueError("unknown settings: %s" % ", ".join(unknown))
            for key, value in values.items():
                kinds = SETTING_TYPES[key]
                if isinstance(value, bool) != (kinds == (bool,)) or not isinstance(value, kinds):
                    raise ValueError("setting %s has the wrong type" % key)
            with self.lock:
                if unit is not None:
                    plan = self.unit_plan.copy()
                    plan.update(unit)
                    self.unit_plan = plan
                self.settings.update(values)
            return {"ok": True, "settings": dict(self.settings), "unit_plan": self.unit_plan.as_dict()}
        if cmd == "advance_clock":
            with self.lock:
                self.clock_offset += float(command["seconds"])
            return {"ok": True, "clock_offset": self.clock_offset}
        if cmd == "expire":
            with self.lock:
                for unit in self.units_by_serial.values():
                    if "serial" not in command or unit["serial"] == command["serial"]:
                        unit["deadline_at"] = self.now() - 1.0
            return {"ok": True}
        if cmd == "clear_journal":
            with self.lock:
                self.journal.clear()
            return {"ok": True}
        if cmd == "shutdown":
            # The stop itself waits until the answer has gone out.
            self.shutdown_requested = True
            return {"ok": True}
        raise ValueError("unknown command %r" % cmd)

    def apply_all(self, document):
        commands = document if isinstance(document, list) else [document]
        return [self.apply(c) for c in commands]

    def handle_control(self, conn, request):
        fault = {}
        try:
            if request["method"] == "GET" and request["path"] == "/state":
                answer = self.state()
            elif request["method"] == "GET" and request["path"] == "/journal":
                since = int(urllib.parse.parse_qs(request["query"]).get("since", ["0"])[0])
                with self.lock:
                    answer = [e for e in self.journal if e["seq"] > since]
            elif request["method"] == "POST" and request["path"] == "/control":
                answer = self.apply_all(json.loads(request["body"].decode("utf-8")))
            else:
                raise ValueError("no control resource %s %s" % (request["method"], request["path"]))
            status = 200
        except (ValueError, KeyError, TypeError) as error:
            answer, status = {"ok": False, "error": str(error)}, 400
        text = (json.dumps(answer, sort_keys=True) + "\n").encode("utf-8")
        keep = self.send(conn, request, text, fault, status=status, content_type="application/json")
        if self.shutdown_requested:
            self.stop.set()
        return keep

    def control_file_loop(self):
        path = self.args.control_file
        while not self.stop.wait(CONTROL_FILE_POLL_S):
            if not os.path.exists(path):
                continue
            try:
                with open(path, "r", encoding="utf-8") as f:
                    document = json.load(f)
                answer = {"ok": True, "answers": self.apply_all(document)}
                suffix = ".done"
            except (OSError, ValueError, KeyError, TypeError) as error:
                answer, suffix = {"ok": False, "error": str(error)}, ".error"
            try:
                os.unlink(path)
            except OSError:
                pass
            write_atomically(path + suffix, json.dumps(answer, sort_keys=True) + "\n")
            if self.shutdown_requested:
                self.stop.set()


def write_atomically(path, text):
    temporary = "%s.tmp.%d" % (path, os.getpid())
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)


def sync_directory(path):
    """Flushes a directory's entries to disk, so that a file just made in it survives a power cut."""
    descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def number(text):
    return int(text, 0)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Reference project server for the client's tests and demo.")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--primary-port", type=int, default=0, help="primary assignment server port (0 = free one)")
    p.add_argument("--secondary-port", type=int, default=0, help="secondary assignment server port")
    p.add_argument("--results-port", type=int, default=0, help="results server port")
    p.add_argument("--control-port", type=int, default=0, help="control port for tests")
    p.add_argument("--port-file", help="write the chosen ports there as JSON once listening")
    p.add_argument("--journal", help="append one JSON line per request received to this file")
    p.add_argument("--sync-journal", action="store_true",
                   help="flush every journal line to disk before its reply goes out")
    p.add_argument("--resume", action="store_true",
                   help="carry on from the units, acknowledgements and user IDs of an existing --journal")
    p.add_argument("--control-file", help="poll this path for JSON commands (see README)")
    p.add_argument("--faults", help="JSON file with a list of commands to apply at start")
    p.add_argument("--core-dir", help="directory whose files are served by GET under --core-prefix")
    p.add_argument("--core-prefix", default="/cores", help="URL path of the core directory (default /cores)")
    p.add_argument("--core-location", help="core location in assignment replies (default host:primary/cores)")
    p.add_argument("--core-flags", type=number, default=0, help="core location flags (default 0)")
    p.add_argument("--core-type", type=number, default=0xA0, help="core type number of issued units (default 0xa0)")
    p.add_argument("--core-name", default="Sample LJ core", help="core name in work replies")
    p.add_argument("--news", default="Welcome to the reference project server.", help="news text")
    p.add_argument("--deadline", type=int, default=3 * 86400, help="deadline in seconds of issued units (0 = none)")
    p.add_argument("--work-address", help="work server address in assignment replies (default: the local one)")
    p.add_argument("--results-address", help="results server address in work replies (default: the local one)")
    p.add_argument("--reply-results-port", type=int, help="results port named in work replies (default: --results-port)")
    p.add_argument("--first-user-id", type=number, default=0x51574B0000000001, help="first user ID handed out")
    p.add_argument("--particles", type=int, default=256, help="particles per unit (default 256)")
    p.add_argument("--steps", type=int, default=2000, help="steps per unit (default 2000)")
    p.add_argument("--size-factor", type=int, default=1, help="size factor of units (default 1)")
    p.add_argument("--seed", type=int, help="seed of the unit velocities (default: from the clock)")
    p.add_argument("--idle-timeout", type=float, default=120.0, help="seconds an idle connection is kept")
    p.add_argument("--lenient", action="store_true", help="answer requests that deviate from the packet tables")
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    server = Server(args)
    if args.faults:
        with open(args.faults, "r", encoding="utf-8") as f:
            server.apply_all(json.load(f))
    server.bind()
    server.serve()
    ready = {"event": "listening", "host": args.host, "ports": server.ports, "pid": os.getpid()}
    if args.port_file:
        write_atomically(args.port_file, json.dumps(ready, sort_keys=True) + "\n")
    print(json.dumps(ready, sort_keys=True), flush=True)
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: server.stop.set())
    while not server.stop.wait(0.2):
        pass
    server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""Packet layouts of the project protocol: decoding and checking requests, building replies.

Every integer is big-endian unless a field says otherwise; the two results-server fields of the
work reply are little-endian. A request is checked field by field against its table and every
deviation is reported with its offset, so a test can tell exactly what a client got wrong.
"""

import math
import struct

ASSIGN_REQUEST_SIZE = 432
USER_ID_REPLY_SIZE = 8
ASSIGN_REPLY_SIZE = 260
HEADER_SIZE = 512
# Largest unit payload and largest results file a client handles.
MAX_PAYLOAD = 2097152

TYPE_ASSIGN = 10
TYPE_USER_ID = 11
TYPE_WORK = 100
TYPE_WORK_REPLY = 200
TYPE_RESULTS = 300
CLIENT_VERSION = 325
CLIENT_VERSION_TEXT = b"3.25"

CORE_LOCATION_OFFSET = 4
CORE_LOCATION_SIZE = 127
CORE_FLAGS_OFFSET = 131
NEWS_OFFSET = 132
NEWS_SIZE = 128
CORE_NAME_OFFSET = 96
CORE_NAME_END = 320
TEXT_FIELD_SIZE = 64

# Request kinds as the journal names them.
KIND_BY_TYPE = {TYPE_USER_ID: "userid", TYPE_ASSIGN: "assign", TYPE_WORK: "work", TYPE_RESULTS: "results"}


def u16(data, offset):
    return struct.unpack_from(">H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from(">I", data, offset)[0]


def u64(data, offset):
    return struct.unpack_from(">Q", data, offset)[0]


def f32(data, offset):
    return struct.unpack_from(">f", data, offset)[0]


def ipv4_text(value):
    return "%d.%d.%d.%d" % ((value >> 24) & 255, (value >> 16) & 255, (value >> 8) & 255, value & 255)


def ipv4_value(text):
    parts = [int(p) for p in text.split(".")]
    if len(parts) != 4 or not all(0 <= p <= 255 for p in parts):
        raise ValueError("not a dotted IPv4 address: %r" % text)
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]


class Checker:
    """Collects the deviations of one packet from its table."""

    def __init__(self, data):
        self.data = data
        self.errors = []
        self.fields = {}

    def fail(self, offset, message):
        self.errors.append("offset %d: %s" % (offset, message))

    def zero(self, offset, size):
        chunk = self.data[offset : offset + size]
        if any(chunk):
            first = next(i for i, b in enumerate(chunk) if b)
            self.fail(offset + first, "must be zero (bytes %d..%d)" % (offset, offset + size - 1))

    def word(self, name, offset, size, expected=None, allowed=None):
        value = {2: u16, 4: u32, 8: u64}[size](self.data, offset)
        self.fields[name] = value
        if expected is not None and value != expected:
            self.fail(offset, "%s is %d, must be %d" % (name, value, expected))
        if allowed is not None and value not in allowed:
            self.fail(offset, "%s is %d, must be one of %s" % (name, value, sorted(allowed)))
        return value

    def text(self, name, offset, size):
        """A NUL-terminated text within its field, zero-padded after the terminator."""
        chunk = self.data[offset : offset + size]
        end = chunk.find(b"\0")
        if end < 0:
            self.fail(offset, "%s is not NUL-terminated within %d bytes" % (name, size))
            end = size
        elif any(chunk[end:]):
            stray = next(i for i in range(end, size) if chunk[i])
            self.fail(offset + stray, "%s is not zero-padded after its terminator" % name)
        value = chunk[:end].decode("latin-1")
        self.fields[name] = value
        return value


def check_assign_request(data):
    """Fields and deviations of a 432-byte request of type 10 or 11."""
    c = Checker(data)
    if len(data) != ASSIGN_REQUEST_SIZE:
        c.fail(0, "request is %d bytes, must be %d" % (len(data), ASSIGN_REQUEST_SIZE))
        return c
    kind = c.word("type", 0, 4, allowed={TYPE_ASSIGN, TYPE_USER_ID})
    c.zero(4, 4)
    version = data[24:32]
    c.fields["version_text"] = version.split(b"\0", 1)[0].decode("latin-1")
    if version != CLIENT_VERSION_TEXT.ljust(8, b"\0"):
        c.fail(24, "version text is %r, must be '3.25' NUL-padded" % version)
    c.word("word_32", 32, 4, expected=1)
    c.word("cpu", 36, 4)
    c.word("word_40", 40, 4, expected=1)
    c.word("os", 44, 4)
    c.text("user_name", 48, TEXT_FIELD_SIZE)
    c.text("team", 112, TEXT_FIELD_SIZE)
    if kind == TYPE_ASSIGN:
        c.word("benchmark", 8, 8)
        c.word("user_id", 16, 8)
        c.word("memory", 176, 8)
        c.word("client_kind", 184, 2, allowed={0, 1, 2, 3, 4, 5})
        c.word("client_subtype", 186, 2, allowed={2, 5})
        fraction = f32(data, 188)
        c.fields["performance_fraction"] = fraction
        c.fields["performance_fraction_bits"] = "%08X" % u32(data, 188)
        if not math.isfinite(fraction):
            c.fail(188, "performance fraction is not a finite number")
    else:
        c.zero(8, 16)
        c.zero(176, 16)
    c.zero(192, 240)
    return c


def check_request_header(data, local_address):
    """Fields and deviations of the 512-byte header of a type-100 or type-300 request.

    local_address is the IPv4 address (as a number) on which the request arrived: the header
    names the server it was sent to.
    """
    c = Checker(data)
    if len(data) < HEADER_SIZE:
        c.fail(0, "request is %d bytes, shorter than the %d-byte header" % (len(data), HEADER_SIZE))
        return c
    kind = c.word("type", 0, 4, allowed={TYPE_WORK, TYPE_RESULTS})
    c.word("client_version", 8, 4, expected=CLIENT_VERSION)
    c.zero(16, 68)
    c.word("machine_id", 84, 4, allowed={1, 2, 3, 4})
    address = c.word("server_address", 88, 4)
    c.fields["server_address_text"] = ipv4_text(address)
    if local_address is not None and address != local_address:
        c.fail(88, "server address %s, the request arrived on %s" % (ipv4_text(address), ipv4_text(local_address)))
    c.zero(92, 68)
    c.text("user_name", 160, TEXT_FIELD_SIZE)
    c.text("team", 224, TEXT_FIELD_SIZE)
    c.word("user_id_plus_machine", 288, 8)
    c.word("cpu", 312, 4)
    c.word("os", 316, 4)
    c.zero(320, 4)
    c.zero(328, 184)
    if kind == TYPE_WORK:
        if len(data) != HEADER_SIZE:
            c.fail(HEADER_SIZE, "work request is %d bytes, must be %d" % (len(data), HEADER_SIZE))
        c.word("request_kind", 4, 4, allowed={101, 201})
        c.word("results_length", 12, 4, expected=0)
        c.word("benchmark", 296, 8)
        c.word("word_304", 304, 4, expected=0)
        c.word("word_308", 308, 4, expected=0)
        c.word("finished_units", 324, 4)
    elif kind == TYPE_RESULTS:
        c.word("core_type", 4, 4)
        size = c.word("results_length", 12, 4)
        if size > MAX_PAYLOAD:
            c.fail(12, "results length %d is above the %d-byte limit" % (size, MAX_PAYLOAD))
        c.zero(296, 8)
        c.word("word_304", 304, 4, expected=1)
        c.word("word_308", 308, 4, expected=1)
        c.zero(324, 4)
    if "user_id_plus_machine" in c.fields and "machine_id" in c.fields:
        c.fields["user_id"] = (c.fields["user_id_plus_machine"] - c.fields["machine_id"]) & 0xFFFFFFFFFFFFFFFF
    return c


def user_id_reply(user_id):
    return struct.pack(">Q", user_id)


def assign_reply(work_address, core_location, core_flags, news):
    """The 260-byte assignment reply; texts are cut to fit their fields with a terminator."""
    out = bytearray(ASSIGN_REPLY_SIZE)
    struct.pack_into(">I", out, 0, work_address)
    location = core_location.encode("latin-1")[: CORE_LOCATION_SIZE - 1]
    out[CORE_LOCATION_OFFSET : CORE_LOCATION_OFFSET + len(location)] = location
    out[CORE_FLAGS_OFFSET] = core_flags & 0xFF
    text = news.encode("latin-1")[: NEWS_SIZE - 1]
    out[NEWS_OFFSET : NEWS_OFFSET + len(text)] = text
    return bytes(out)


def work_reply_header(packet_type, core_type, serial, payload_size, results_address, results_port, core_name, deadline):
    """The 512-byte work reply header. The results address and port go little-endian."""
    out = bytearray(HEADER_SIZE)
    struct.pack_into(">IIII", out, 0, packet_type, core_type, serial, payload_size)
    struct.pack_into("<II", out, 88, results_address, results_port)
    name = core_name.encode("latin-1")[: CORE_NAME_END - CORE_NAME_OFFSET - 1]
    out[CORE_NAME_OFFSET : CORE_NAME_OFFSET + len(name)] = name
    struct.pack_into(">i", out, 320, deadline)
    return bytes(out)


def ack_reply(code):
    out = bytearray(HEADER_SIZE)
    struct.pack_into(">I", out, 0, code & 0xFFFFFFFF)
    return bytes(out)

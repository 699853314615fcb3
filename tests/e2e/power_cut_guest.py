"""The inside of the power-cut run (tests/e2e/power_cut.py): started by the virtual machine's init
at every boot. It speaks to the host only through the serial console, in lines that begin with
"QWK-"; the client's console is passed on with "C| " in front of each line, so that what the client
logged survives the cut even where its log file does not.

Each boot first checks what the last cut left, as the crash-consistency run does after a kill:
queue.dat and client.cfg read whole; every unit that queue.dat holds has its data file as the
server issued it (length and digest), and a finished one a results file that reads whole and names
that unit; the canary files of the last boot as they are now. Then, by the boot's mode (qwk.mode=
on the kernel command line):

- run: the reference server (its journal synced before each reply, resumed from the last boot's
  journal) and the client start, the canaries are written until the power goes, and each new unit
  seen in queue.dat is reported;
- drain: the server refuses new work, the client computes and returns what it holds and is stopped
  with SIGTERM, the server's fates of every unit issued are reported, and the machine powers off.
"""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QWK = os.path.dirname(HERE)  # /opt/qwk in the guest
sys.path.insert(0, os.path.join(QWK, "server"))

from crash_consistency import (ACK_ACCEPTED, WORK_LOOP_LINES, held_serials, read_config,  # noqa: E402
                               read_queue)
from e2e_harness import (CORE_FILE, SLOT_DONE, SLOT_READY, _bring_loopback_up)  # noqa: E402
import lj_units  # noqa: E402
from qwk_server import sync_directory  # noqa: E402

STATE = "/var/qwk"
CLIENT_DIR = os.path.join(STATE, "client")
SERVER_DIR = os.path.join(STATE, "server")
CANARY_DIR = os.path.join(STATE, "canary")
JOURNAL = os.path.join(SERVER_DIR, "journal.jsonl")
USER = "power-cut"
TEAM = "7"
# The machine's network is loopback alone, so fixed ports collide with nothing.
PORTS = {"primary": 18080, "secondary": 18081, "results": 18082, "control": 18083}
# A canary pair is written this often while the client runs.
CANARY_PERIOD_S = 0.25
# Canary files kept on disk; older ones are removed as new ones come.
CANARIES_KEPT = 8
# Bytes of one canary file: several pages, so that a torn file shows.
CANARY_BYTES = 3 * 4096
# queue.dat is looked at this often for new units.
QUEUE_POLL_S = 0.05
# The draining client ends its queue within this long, or the run fails.
DRAIN_LIMIT_S = 240.0
# How long the stopped client may take to end.
STOP_LIMIT_S = 60.0
# reboot(2): power off.
RB_POWER_OFF = 0x4321FEDC


def say(tag, value=None):
    line = tag if value is None else "%s %s" % (tag, json.dumps(value, sort_keys=True))
    with say_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


say_lock = threading.Lock()


def boot_parameters():
    with open("/proc/cmdline") as f:
        words = f.read().split()
    return dict(w[4:].split("=", 1) for w in words if w.startswith("qwk.") and "=" in w)


def write_synced(path, data):
    with open(path, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    sync_directory(os.path.dirname(path))


# ----- the first boot's set-up -----

def set_up(config):
    """The client and server directories, made once and flushed, before the first cut can come."""
    os.makedirs(SERVER_DIR)
    os.makedirs(CLIENT_DIR)
    os.makedirs(CANARY_DIR)
    core = os.path.join(CLIENT_DIR, CORE_FILE)
    shutil.copyfile(os.path.join(QWK, "bin", "qwk-samplecore"), core)
    os.chmod(core, 0o755)
    with open(core, "rb") as f:
        os.fsync(f.fileno())
    write_synced(os.path.join(CLIENT_DIR, "client.cfg"),
                 ("[settings]\nusername=%s\nteam=%s\nasknet=no\nmachineid=1\n\n"
                  "[servers]\nprimary=127.0.0.1:%d\nsecondary=127.0.0.1:%d\n"
                  % (USER, TEAM, PORTS["primary"], PORTS["secondary"])).encode())
    write_synced(os.path.join(SERVER_DIR, "faults.json"),
                 json.dumps([{"cmd": "set", "unit": {"run_ms": config["unit_run_ms"]}}]).encode())
    write_synced(os.path.join(SERVER_DIR, "drain.json"),
                 json.dumps([{"cmd": "set", "unit": {"run_ms": config["unit_run_ms"]}},
                             {"cmd": "fault", "on": "work", "status": 503, "times": -1}]).encode())
    for path in (STATE, os.path.dirname(STATE)):
        sync_directory(path)


# ----- what the last cut left -----

def journal_entries():
    """The server's journal; it is synced before each reply, so a cut can only leave a last line
    that was being written, whose reply never went out."""
    entries = []
    try:
        with open(JOURNAL, "rb") as f:
            for line in f:
                if line.endswith(b"\n"):
                    entries.append(json.loads(line))
    except FileNotFoundError:
        pass
    return entries


def issued_units(entries):
    return {e["unit"]["serial"]: e["unit"] for e in entries if e.get("kind") == "work" and "unit" in e}


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def check_units(slots, units):
    """Units queue.dat holds whose files are not as they must be: [(serial, slot, what)]."""
    faults = []
    for slot, (status, serial) in sorted(slots.items()):
        if status not in (SLOT_READY, SLOT_DONE):
            continue
        unit = units.get(serial)
        if unit is None:
            faults.append((serial, slot, "queue.dat holds a unit the server never issued"))
            continue
        data = read_bytes(os.path.join(CLIENT_DIR, "work", "wudata_%02d.dat" % slot))
        if data is None:
            faults.append((serial, slot, "data file missing"))
        elif len(data) != unit["payload_length"] or "%016X" % lj_units.fnv1a64(data) != unit["digest"]:
            faults.append((serial, slot, "data file of %d bytes, issued %d" % (len(data), unit["payload_length"])))
        if status != SLOT_DONE:
            continue
        results = read_bytes(os.path.join(CLIENT_DIR, "work", "wuresults_%02d.dat" % slot))
        if results is None:
            faults.append((serial, slot, "finished, results file missing"))
            continue
        try:
            name, digest = lj_units.read_results_identity(results)
        except lj_units.ResultsRefused as refused:
            faults.append((serial, slot, "finished, results file of %d bytes: %s" % (len(results), refused.reason)))
            continue
        if name != unit["name"] or "%016X" % digest != unit["digest"]:
            faults.append((serial, slot, "finished, results name another unit"))
    return faults


def canary_state():
    """{name: whole} of the canary files now on disk."""
    state = {}
    for name in sorted(os.listdir(CANARY_DIR)):
        data = read_bytes(os.path.join(CANARY_DIR, name))
        state[name] = data == canary_bytes(name)
    return state


def canary_bytes(name):
    line = ("%s\n" % name).encode()
    return (line * (CANARY_BYTES // len(line) + 1))[:CANARY_BYTES]


def check(boot):
    entries = journal_entries()
    units = issued_units(entries)
    slots = read_queue(os.path.join(CLIENT_DIR, "queue.dat"))
    config = read_config(os.path.join(CLIENT_DIR, "client.cfg")) or {}
    settings, servers = config.get("settings", {}), config.get("servers", {})
    config_whole = (settings.get("username") == USER and settings.get("team") == TEAM
                    and servers.get("primary") == "127.0.0.1:%d" % PORTS["primary"]
                    and servers.get("secondary") == "127.0.0.1:%d" % PORTS["secondary"])
    queue_present = os.path.exists(os.path.join(CLIENT_DIR, "queue.dat"))
    report = {
        "boot": boot,
        "journal_seq": entries[-1]["seq"] if entries else 0,
        "issued": sorted(units),
        "queue_whole": slots is not None or not queue_present,
        "queue_present": queue_present,
        "config_whole": config_whole,
        "held": sorted(held_serials(slots)) if slots else [],
        "unit_faults": check_units(slots, units) if slots else [],
        "canaries": canary_state(),
    }
    say("QWK-CHECK", report)
    # The next boot looks only at the canaries this boot writes.
    for name in os.listdir(CANARY_DIR):
        os.unlink(os.path.join(CANARY_DIR, name))
    sync_directory(CANARY_DIR)


# ----- processes -----

def start_server(config, faults):
    command = [sys.executable, "-B", os.path.join(QWK, "server", "qwk_server.py"), "--host", "127.0.0.1",
               "--journal", JOURNAL, "--sync-journal", "--resume", "--seed", str(config["seed"]),
               "--particles", str(config["particles"]), "--steps", str(config["steps"]),
               "--core-dir", os.path.join(QWK, "cores"), "--faults", faults]
    for role, port in PORTS.items():
        command += ["--%s-port" % role, str(port)]
    server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    line = server.stdout.readline().decode(errors="replace")
    if '"listening"' not in line:
        raise RuntimeError("the server did not start: %s%s" % (line, server.stdout.read().decode(errors="replace")))
    threading.Thread(target=forward, args=(server.stdout, "S| "), daemon=True).start()
    return server


def start_client():
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": STATE, "QWK_REGISTRY_DIR": os.path.join(STATE, "registry"),
           "XDG_CONFIG_HOME": os.path.join(STATE, "xdg"), "LC_ALL": "C.UTF-8"}
    client = subprocess.Popen([os.path.join(QWK, "bin", "qwk3"), "-local"], cwd=CLIENT_DIR, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    threading.Thread(target=forward, args=(client.stdout, "C| "), daemon=True).start()
    return client


def forward(stream, prefix):
    for line in iter(stream.readline, b""):
        text = line.decode(errors="replace").rstrip("\n")
        with say_lock:
            sys.stdout.write(prefix + text + "\n")
            sys.stdout.flush()
            if prefix == "C| ":
                client_lines.append(text)


# What the client has printed in this boot.
client_lines = []


def in_work_loop():
    with say_lock:
        return any(wanted in line for line in client_lines for wanted in WORK_LOOP_LINES)


def cores_running():
    core = os.path.join(CLIENT_DIR, CORE_FILE)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == core:
                    return True
            except OSError:
                pass
    return False


# ----- the two modes -----

def run(config):
    start_server(config, os.path.join(SERVER_DIR, "faults.json"))
    start_client()
    say("QWK-RUNNING")
    seen = set()
    number = 0
    next_canary = time.monotonic()
    while True:
        slots = read_queue(os.path.join(CLIENT_DIR, "queue.dat"))
        if slots:
            for serial in sorted(held_serials(slots) - seen):
                say("QWK-STORED", serial)
            seen |= held_serials(slots)
        if time.monotonic() >= next_canary:
            number += 1
            written = "unflushed-%06d" % number
            with open(os.path.join(CANARY_DIR, written), "wb") as f:
                f.write(canary_bytes(written))
            say("QWK-CANARY-WRITTEN", written)
            synced = "flushed-%06d" % number
            write_synced(os.path.join(CANARY_DIR, synced), canary_bytes(synced))
            say("QWK-CANARY-SYNCED", synced)
            for old in ("unflushed-%06d" % (number - CANARIES_KEPT), "flushed-%06d" % (number - CANARIES_KEPT)):
                try:
                    os.unlink(os.path.join(CANARY_DIR, old))
                except FileNotFoundError:
                    pass
            next_canary += CANARY_PERIOD_S
        time.sleep(QUEUE_POLL_S)


def drain(config):
    server = start_server(config, os.path.join(SERVER_DIR, "drain.json"))
    client = start_client()
    end = time.monotonic() + DRAIN_LIMIT_S
    drained = False
    while time.monotonic() < end and client.poll() is None:
        # A queue is judged only once the client has started its work loop: before that it may not
        # yet have read the queue, nor be ready for the stop.
        if not in_work_loop():
            time.sleep(0.2)
            continue
        slots = read_queue(os.path.join(CLIENT_DIR, "queue.dat"))
        if slots is not None and not held_serials(slots) and not cores_running():
            drained = True
            break
        time.sleep(0.2)
    client.send_signal(signal.SIGTERM)
    try:
        status = client.wait(timeout=STOP_LIMIT_S)
    except subprocess.TimeoutExpired:
        client.kill()
        status = client.wait()
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=STOP_LIMIT_S)
    entries = journal_entries()
    acks = [[(e.get("check") or {}).get("unit_serial"), e["reply"].get("ack")]
            for e in entries if e.get("kind") == "results" and "ack" in (e.get("reply") or {})]
    slots = read_queue(os.path.join(CLIENT_DIR, "queue.dat"))
    say("QWK-FINAL", {"drained": drained, "client_status": status, "issued": sorted(issued_units(entries)),
                      "acks": acks, "held": sorted(held_serials(slots)) if slots else None,
                      "request_errors": [e["seq"] for e in entries if e.get("errors")],
                      "accepted": sorted({s for s, a in acks if a == ACK_ACCEPTED})})


def main():
    params = boot_parameters()
    with open(os.path.join(QWK, "run.json")) as f:
        config = json.load(f)
    boot = int(params.get("boot", "0"))
    mode = params.get("mode", "run")
    _bring_loopback_up()
    if not os.path.isdir(STATE):
        set_up(config)
        say("QWK-SET-UP")
    check(boot)
    if mode == "drain":
        drain(config)
    else:
        run(config)


if __name__ == "__main__":
    try:
        main()
    except BaseException as error:  # the host reads it; the machine powers off below
        import traceback
        say("QWK-ERROR", "%s\n%s" % (error, traceback.format_exc()))
    os.sync()
    ctypes.CDLL(None, use_errno=True).reboot(RB_POWER_OFF)

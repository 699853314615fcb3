"""Crash consistency: clients against the reference server with quick units, killed with SIGKILL at
random moments (the client alone, the client and its core together) and started again each time,
and cores killed alone with a kill, terminate, interrupt or hang-up signal (the core of any one unit
at most twice, which its client takes as an interrupted run). After every kill queue.dat and
client.cfg must read whole. At the end a clean run drains every queue and each unit the server
issued is accounted for:

- accepted: its results were accepted (once; the server answers a second copy with 434);
- refused: the server refused its results for good;
- cut: its client was killed while the unit's work reply was on its way (after the server issued
  it and before that client asked for anything again), and no queue.dat read since names it;
- lost: anything else; there must be none.

No core may be left running, and no named semaphore may be left that names a process this run
started. The figures are printed at the end.

Several client directories are tortured at once, each by its own thread with its own random
sequence, because every unit costs a client at least two core polls and every start-up a
benchmark of a few seconds.

The test command runs it with its defaults; a longer run:
    python3 tests/e2e/crash_consistency.py --kills 300 --accepted 200 --time-limit 1500
"""

import argparse
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

from e2e_harness import (BIN_DIR, CLIENT_BIN, CORE_BIN, CORE_TYPE, QUEUE_FILE_SIZE,
                         QUEUE_SLOT_OFFSET, QUEUE_SLOT_SIZE, SLOT_EMPTY, SMALL_UNIT_ARGS,
                         SOURCE_DIR, Client, Server, become_subreaper, enter_private_shm,
                         semaphore_owner_pids)

BUNDLE_TOOL = os.path.join(BIN_DIR, "qwk-bundle")
DEVELOPMENT_KEY = os.path.join(SOURCE_DIR, "keys", "development_private.blob")
BUNDLE_NAME = "Core_%x.qwk" % CORE_TYPE

# Client directories tortured at once.
LANES = 5
# Run time of every unit: long enough that a kill often lands while a core computes, and short
# of the client's two-second core poll, which every unit waits for anyway.
UNIT_RUN_MS = 1500
# The unit serial (word 8 of the work reply, stored in host order) inside a queue slot.
SLOT_SERIAL_OFFSET = 176 + 8
# Highest slot status the file may hold (FETCHING); ACTIVE (3) is never written.
SLOT_STATUS_MAX = 4
SLOT_ACTIVE = 3
QUEUE_VERSION = 325
# Kinds of kill and how often each is chosen.
KILL_KINDS = (("client", 3), ("client+core", 3), ("core", 4))
# Kills of the core of one unit, at most: its client runs the unit again after each of the first
# two ends from outside in a row and gives it up after a third.
CORE_KILLS_PER_UNIT = 2
# The signals a core is killed with alone: each stops it from outside.
CORE_KILL_SIGNALS = (signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# Before each kill the client works undisturbed for up to this long, so that units get done.
QUIET_MAX_S = 6.0
# A client kill lands this long (at most) after that...
KILL_DELAY_MAX_S = 2.5
# ...or, for this share of client kills, within this long of the start (during start-up).
START_UP_KILL_SHARE = 0.25
START_UP_KILL_S = 4.0
# Kills may run this far ahead of accepted units (both as shares of their targets) before the
# clients are left to work longer between kills.
KILLS_AHEAD_MARGIN = 0.1
# Lines that show the work loop has begun (after the benchmark of start-up).
WORK_LOOP_LINES = ("+ Attempting to get work packet", "+ Processing work unit")
# Time a lane waits for a core or for the work loop before it kills the client instead.
WAIT_S = 12.0
# The draining run ends once every queue is empty, or fails after this long.
DRAIN_LIMIT_S = 90.0
# How often a lane looks at its client's files and processes.
POLL_S = 0.05
# Lines of the client when it deletes a unit whose core failed, and when it purges the queue.
DELETE_LINE = "Deleting current work unit & continuing..."
PURGE_LINE = "Too many errors during run. Purging queue."
# Acknowledgements: accepted, and a copy of results already accepted.
ACK_ACCEPTED = 400
ACK_DUPLICATE = 434


def read_queue(path):
    """{slot: (status, serial)} of a whole queue.dat, or None when it is missing or not whole."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    if len(data) != QUEUE_FILE_SIZE:
        return None
    version, current = struct.unpack_from("<II", data, 0)
    if version != QUEUE_VERSION or current >= 10:
        return None
    slots = {}
    for i in range(10):
        base = QUEUE_SLOT_OFFSET + QUEUE_SLOT_SIZE * i
        status = struct.unpack_from("<I", data, base)[0]
        if status > SLOT_STATUS_MAX or status == SLOT_ACTIVE:
            return None
        slots[i] = (status, struct.unpack_from("<I", data, base + SLOT_SERIAL_OFFSET)[0])
    return slots


def server_verdict(serial_acks):
    """What the server's acknowledgements of one unit decide: ("accepted" or "refused" or None,
    whether it was accepted more than once). A copy answered as already received decides nothing."""
    if ACK_ACCEPTED in serial_acks:
        verdict = "accepted"
    elif any(a not in (ACK_ACCEPTED, ACK_DUPLICATE) for a in serial_acks):
        verdict = "refused"
    else:
        verdict = None
    return verdict, serial_acks.count(ACK_ACCEPTED) > 1


def held_serials(slots):
    return {serial for status, serial in slots.values() if status != SLOT_EMPTY and serial}


def read_config(path):
    """{section: {key: value}} of client.cfg, or None when it cannot be read as text."""
    try:
        with open(path) as f:
            text = f.read()
    except (FileNotFoundError, UnicodeDecodeError):
        return None
    sections, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif current is not None and "=" in line:
            key, _, value = line.partition("=")
            current[key.strip()] = value.strip()
    return sections


def core_slot(pid):
    """The slot a core runs on, from its "-suffix NN" argument; None once it has gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return None
    for i, arg in enumerate(args[:-1]):
        if arg == b"-suffix":
            return int(args[i + 1])
    return None


def kill(pid, sig=signal.SIGKILL):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


class ClientEnded(Exception):
    pass


class Lane:
    """One client directory, tortured by one thread."""

    def __init__(self, torture, number, seed):
        self.torture = torture
        self.server = torture.server
        self.rng = random.Random(seed)
        self.user = "crash-%d" % number
        self.client = Client(torture.root, self.server, name="client-%d" % number, user=self.user)
        self.kills = {kind: 0 for kind, _ in KILL_KINDS}
        self.torn = []
        self.stored = set()          # serials seen in this client's queue.dat
        self.killed_cores = {}       # serial: how often its core was killed alone
        self.core_signals = {sig: 0 for sig in CORE_KILL_SIGNALS}
        self.client_kill_seqs = []   # the server's last journal entry at each client kill
        self.error = None

    # ----- processes and files -----

    def start(self):
        self.torture.started_pids.add(self.client.start().pid)

    def cores(self):
        """The running client's live cores (its children running the core executable)."""
        pids = []
        try:
            for task in os.listdir("/proc/%d/task" % self.client.process.pid):
                with open("/proc/%d/task/%s/children" % (self.client.process.pid, task)) as f:
                    pids += [int(pid) for pid in f.read().split()]
        except OSError:
            return []
        live = []
        for pid in pids:
            try:
                if os.readlink("/proc/%d/exe" % pid) == self.client.core_path:
                    live.append(pid)
            except OSError:
                pass
        self.torture.started_pids.update(live)
        self.client.seen_cores.update(live)
        return live

    def look(self):
        self.cores()
        slots = read_queue(self.client.path("queue.dat"))
        if slots:
            self.stored |= held_serials(slots)
        if not self.client.running():
            raise ClientEnded("client %s ended by itself:\n%s" % (self.user, self.console_tail()))

    def pause(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.look()
            time.sleep(POLL_S)

    def wait_for(self, predicate):
        end = time.monotonic() + WAIT_S
        while time.monotonic() < end:
            self.look()
            value = predicate()
            if value:
                return value
            time.sleep(POLL_S)
        return None

    def core_after_a_while(self):
        """The live cores a random part of a unit's run time after one was seen, if any."""
        if not self.cores():
            return None
        self.pause(self.rng.uniform(0.0, UNIT_RUN_MS / 1000.0))
        return self.cores()

    def in_work_loop(self):
        console = self.client.console()
        return any(line in console for line in WORK_LOOP_LINES)

    def check_files(self):
        """After a kill: both files read whole (each is replaced by rename, so old or new)."""
        slots = read_queue(self.client.path("queue.dat"))
        config = read_config(self.client.path("client.cfg")) or {}
        settings, servers = config.get("settings", {}), config.get("servers", {})
        whole = (slots is not None and settings.get("username") == self.user
                 and settings.get("team") == "7"
                 and servers.get("primary") == "127.0.0.1:%d" % self.server.ports["primary"]
                 and servers.get("secondary") == "127.0.0.1:%d" % self.server.ports["secondary"])
        if not whole:
            self.torn.append(sum(self.kills.values()))
        elif slots:
            self.stored |= held_serials(slots)

    def journal_seq(self):
        journal = self.server.journal()
        return journal[-1]["seq"] if journal else 0

    def kill_client(self, *cores):
        order = [self.client.process.pid] + list(cores)
        self.rng.shuffle(order)
        for pid in order:
            kill(pid)
        # Reaped at once: a dead client's pid must not look alive to its core's lifeline check.
        self.client.process.wait()
        self.client_kill_seqs.append(self.journal_seq())

    # ----- one kill -----

    def kill_once(self):
        if not self.client.running():
            self.start()
        kind = self.rng.choices([k for k, _ in KILL_KINDS], [w for _, w in KILL_KINDS])[0]
        quiet = self.rng.uniform(0.0, QUIET_MAX_S)
        if self.torture.kills_ahead():
            quiet += QUIET_MAX_S
        if kind == "client":
            if self.rng.random() < START_UP_KILL_SHARE:
                self.pause(self.rng.uniform(0.0, START_UP_KILL_S))
            else:
                self.wait_for(self.in_work_loop)
                self.pause(quiet + self.rng.uniform(0.0, KILL_DELAY_MAX_S))
            self.kill_client()
        else:
            self.pause(quiet)
            pids = self.wait_for(self.core_after_a_while)
            if not pids:
                kind = "client"
                self.kill_client()
            elif kind == "core" and self.core_may_be_killed(pids):
                serial = self.running_serial(pids)
                self.killed_cores[serial] = self.killed_cores.get(serial, 0) + 1
                sig = self.rng.choice(CORE_KILL_SIGNALS)
                self.core_signals[sig] += 1
                for pid in pids:
                    kill(pid, sig)
            else:
                kind = "client+core"
                self.kill_client(*pids)
        self.kills[kind] += 1
        self.check_files()

    def running_serial(self, pids):
        """The serial of the unit the core runs on, as queue.dat names it; None when unknown."""
        slot = core_slot(pids[0])
        slots = read_queue(self.client.path("queue.dat"))
        if slot is None or not slots or not slots[slot][1]:
            return None
        return slots[slot][1]

    def core_may_be_killed(self, pids):
        """A core alone is killed only on a known unit whose core has been killed less than
        CORE_KILLS_PER_UNIT times."""
        serial = self.running_serial(pids)
        return serial is not None and self.killed_cores.get(serial, 0) < CORE_KILLS_PER_UNIT

    def run(self):
        try:
            while not self.torture.enough():
                if self.torture.kill_count() >= self.torture.kills_wanted:
                    # Enough kills: the clients work on until enough units are accepted.
                    if not self.client.running():
                        self.start()
                    self.pause(POLL_S * 10)
                else:
                    self.kill_once()
        except BaseException as error:  # reported by the main thread
            self.error = error

    # ----- the clean run at the end -----

    def drained(self):
        slots = read_queue(self.client.path("queue.dat"))
        return slots is not None and not held_serials(slots) and not self.cores()

    def console_tail(self, lines=30):
        return "\n".join(self.client.console().splitlines()[-lines:])

    def consoles(self):
        return "\n".join(self.client.console(run) for run in range(1, self.client.runs + 1))


class Torture:
    def __init__(self, root, seed, kills, accepted, time_limit):
        self.root = root
        self.kills_wanted, self.accepted_wanted = kills, accepted
        self.deadline = time.monotonic() + time_limit
        self.time_limit = time_limit
        self.started_pids = set()
        core_dir = os.path.join(root, "cores")
        os.mkdir(core_dir)
        # The signed core is served too: after failed cores a client downloads it anew.
        subprocess.run([BUNDLE_TOOL, "sign", "--key", DEVELOPMENT_KEY, "--core", CORE_BIN,
                        "--out", os.path.join(core_dir, BUNDLE_NAME)],
                       check=True, stdout=subprocess.DEVNULL)
        self.server = Server(root, *SMALL_UNIT_ARGS, "--core-dir", core_dir)
        self.server.control({"cmd": "set", "unit": {"run_ms": UNIT_RUN_MS}})
        self.lanes = [Lane(self, n, seed * 1000 + n) for n in range(1, LANES + 1)]

    def kill_count(self):
        return sum(sum(lane.kills.values()) for lane in self.lanes)

    def accepted_count(self):
        return len(set(self.server.accepted_serials()))

    def kills_ahead(self):
        """More kills than accepted units so far, in proportion to what the run must reach."""
        return (self.kill_count() / self.kills_wanted
                > self.accepted_count() / max(self.accepted_wanted, 1) + KILLS_AHEAD_MARGIN)

    def enough(self):
        if time.monotonic() > self.deadline:
            raise AssertionError("time limit of %.0f s reached after %d kills and %d accepted units"
                                 % (self.time_limit, self.kill_count(), self.accepted_count()))
        return self.kill_count() >= self.kills_wanted and self.accepted_count() >= self.accepted_wanted

    def run(self):
        begin = time.monotonic()
        threads = [threading.Thread(target=lane.run) for lane in self.lanes]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for lane in self.lanes:
            if lane.error is not None:
                raise lane.error
        self.drain()
        return time.monotonic() - begin

    def drain(self):
        """A clean run of every client with no new work on offer: each computes and returns what it
        holds, then is stopped with SIGTERM."""
        self.server.control({"cmd": "fault", "on": "work", "status": 503, "times": -1})
        for lane in self.lanes:
            if not lane.client.running():
                lane.start()
        end = time.monotonic() + DRAIN_LIMIT_S
        pending = list(self.lanes)
        while pending:
            for lane in list(pending):
                lane.look()
                if lane.drained():
                    lane.client.process.send_signal(signal.SIGTERM)
                    status = lane.client.wait_exit()
                    if status != 0:
                        raise AssertionError("the draining client %s ended with %d" % (lane.user, status))
                    pending.remove(lane)
            if pending and time.monotonic() > end:
                raise AssertionError("queues not drained within %.0f s:\n%s"
                                     % (DRAIN_LIMIT_S, pending[0].console_tail()))
            time.sleep(POLL_S)

    # ----- accounting -----

    def account(self):
        works = self.server.work_replies()
        acks = {}
        for serial, ack in self.server.acks():
            acks.setdefault(serial, []).append(ack)
        lanes = {lane.user: lane for lane in self.lanes}
        fates = {"accepted": [], "refused": [], "cut": [], "lost": []}
        twice = []
        for entry in works:
            serial = entry["reply"]["unit_serial"]
            lane = lanes[entry["fields"]["user_name"]]
            verdict, again = server_verdict(acks.get(serial, []))
            if again:
                twice.append(serial)
            if verdict:
                fates[verdict].append(serial)
            elif (serial not in lane.stored and serial not in lane.killed_cores
                  and self.cut_in_fetch(entry, works, lane)):
                fates["cut"].append(serial)
            else:
                fates["lost"].append(serial)
        return works, fates, twice

    @staticmethod
    def cut_in_fetch(entry, works, lane):
        """A kill of this lane's client fell after this work reply and before its next one."""
        later = [e["seq"] for e in works
                 if e["seq"] > entry["seq"] and e["fields"]["user_name"] == lane.user]
        next_seq = min(later) if later else float("inf")
        return any(entry["seq"] <= seq < next_seq for seq in lane.client_kill_seqs)

    def leftover_semaphores(self):
        return sorted(name for name, pid in semaphore_owner_pids() if pid in self.started_pids)


def report(torture, seconds, accepted_wanted):
    """Prints the figures; the list of failures."""
    works, fates, twice = torture.account()
    leftover_cores = [pid for lane in torture.lanes for pid in lane.client.kill_leftover_cores()]
    semaphores = torture.leftover_semaphores()
    consoles = "\n".join(lane.consoles() for lane in torture.lanes)
    deletions, purges = consoles.count(DELETE_LINE), consoles.count(PURGE_LINE)
    kills = {kind: sum(lane.kills[kind] for lane in torture.lanes) for kind, _ in KILL_KINDS}
    torn = sum(len(lane.torn) for lane in torture.lanes)
    print("kills %d (client %d, client and core %d, core %d) on %d clients in %.0f s"
          % (sum(kills.values()), kills["client"], kills["client+core"], kills["core"],
             len(torture.lanes), seconds))
    core_signals = {sig: sum(lane.core_signals[sig] for lane in torture.lanes) for sig in CORE_KILL_SIGNALS}
    killed_units = {serial for lane in torture.lanes for serial in lane.killed_cores}
    killed_accepted = killed_units & set(fates["accepted"])
    print("cores killed alone by %s; their units %d, of which accepted %d"
          % (", ".join("%s %d" % (sig.name, count) for sig, count in core_signals.items()),
             len(killed_units), len(killed_accepted)))
    print("issued %d, accepted %d, refused %d, cut in fetch %d, lost %d, torn %d"
          % (len(works), len(fates["accepted"]), len(fates["refused"]),
             len(fates["cut"]), len(fates["lost"]), torn))
    print("deletions in the consoles %d, purges %d, accepted twice %d, cores left %d, "
          "semaphores left %d" % (deletions, purges, len(twice), len(leftover_cores), len(semaphores)))
    failures = []
    if fates["lost"]:
        failures.append("lost units %s" % fates["lost"])
    if torn:
        failures.append("files that did not read whole after kills %s"
                        % [(lane.user, lane.torn) for lane in torture.lanes if lane.torn])
    if twice:
        failures.append("accepted twice: %s" % twice)
    if killed_units - killed_accepted:
        failures.append("units whose core was killed alone and that were not accepted: %s"
                        % sorted(killed_units - killed_accepted))
    if deletions:
        failures.append("the clients deleted %d units" % deletions)
    if purges:
        failures.append("a queue was purged %d times" % purges)
    if len(fates["accepted"]) < accepted_wanted:
        failures.append("only %d units accepted" % len(fates["accepted"]))
    if leftover_cores:
        failures.append("cores left running: %s" % leftover_cores)
    if semaphores:
        failures.append("semaphores left: %s" % semaphores)
    if torture.server.request_errors():
        failures.append("bad requests: %s" % torture.server.request_errors()[:3])
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    parser.add_argument("--kills", type=int, default=60, help="kills at least")
    parser.add_argument("--accepted", type=int, default=40, help="accepted units at least")
    parser.add_argument("--time-limit", type=float, default=270.0,
                        help="seconds the kills may take before the run fails")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    print("crash consistency: seed %d (repeat with --seed %d)" % (seed, seed), flush=True)
    for path in (CLIENT_BIN, CORE_BIN, BUNDLE_TOOL):
        if not os.path.exists(path):
            print("missing %s (build qwk3, qwk-samplecore and qwk-bundle first)" % path)
            return 1
    # Before any thread or child: the semaphores of this run's processes are then counted in a
    # /dev/shm of its own, where no other test's clean-up removes them first.
    why = enter_private_shm()
    print("semaphores are counted in %s" % ("a private /dev/shm" if why is None
                                            else "the shared /dev/shm (%s)" % why), flush=True)
    become_subreaper()
    root = tempfile.mkdtemp(prefix="qwk-crash-")
    torture = None
    failures = ["the run did not end"]
    try:
        torture = Torture(root, seed, args.kills, args.accepted, args.time_limit)
        seconds = torture.run()
        failures = report(torture, seconds, args.accepted)
    finally:
        if torture is not None:
            for lane in torture.lanes:
                lane.client.stop()
            torture.server.stop()
        if os.environ.get("QWK_E2E_KEEP") or failures:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    print("crash consistency: %s (seed %d)" % ("FAILED" if failures else "passed", seed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

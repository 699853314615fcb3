"""qwk-status on a running client, a stopped one, an empty directory and queue files of every kind:
right figures or a plain statement, never a crash, never a changed file; its JSON checked against
the published schema and its Prometheus text by a strict reader of the format."""

import datetime
import fcntl
import json
import os
import random
import re
import shutil
import signal
import subprocess
import time
import unittest

import jsonschema

import prometheus_text
from e2e_harness import (SLOT_DONE, SLOT_EMPTY, SLOT_READY, SOURCE_DIR, STATUS_BIN, E2ETestCase,
                         directory_snapshot, wait_until)

SCHEMA_PATH = os.path.join(SOURCE_DIR, "docs", "qwk-status.schema.json")
QUEUE_SEEDS = os.path.join(SOURCE_DIR, "fuzz", "corpus", "queue")
# Queue files of random bytes tried per run, of sizes around the layouts' sizes.
RANDOM_QUEUES = 40
# Single-operation starts of a client while qwk-status probes its directory without a pause: a probe
# that held the lock even for the moment of its reading would make some of them refuse.
PROBED_STARTS = 60
# Loops of qwk-status that probe the directory at the same time, one after the other each.
PROBE_LOOPS = 4
# System calls that change files or take locks; qwk-status may make none of them.
CHANGING_CALLS = ("creat", "flock", "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir",
                  "mkdirat", "rmdir", "truncate", "ftruncate", "link", "linkat", "symlink",
                  "symlinkat", "chmod", "fchmod", "fchmodat", "chown", "fchown", "fchownat",
                  "utimensat", "fallocate")
TRACED_CALLS = CHANGING_CALLS + ("open", "openat", "close", "fcntl", "write", "pwrite64", "writev")
# The scratch file the thread sanitizer's runtime keeps for a moment ("/tmp/tsan.rodata.<pid>").
TSAN_SCRATCH = re.compile(r'"/tmp/tsan\.rodata\.\d+"')
# Longer than any reading takes; a reading that blocks on a file fails its test there.
STATUS_TIME_LIMIT_S = 20
# A client directory of more characters than the client's file layer takes in one path.
LONG_PATH_CHARACTERS = 400
# The layout version that the documents carry and the schema describes.
SCHEMA_VERSION = 3
STATUS_NAMES = {SLOT_EMPTY: "empty", SLOT_READY: "ready", SLOT_DONE: "done"}


def unix_time(iso):
    """Unix seconds of a "2026-12-18T18:40:00Z" time."""
    return int(datetime.datetime.strptime(iso, "%Y-%m-%dT%H:%M:%SZ")
               .replace(tzinfo=datetime.timezone.utc).timestamp())


def iso_time(unix):
    return datetime.datetime.fromtimestamp(unix, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class StatusToolTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.exists(STATUS_BIN):
            raise unittest.SkipTest("missing %s" % STATUS_BIN)
        with open(SCHEMA_PATH) as f:
            cls.schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(cls.schema)

    def status(self, *args, prefix=()):
        """(exit status, standard output) of qwk-status with the arguments (run under the prefix
        command, when one is given)."""
        done = subprocess.run(list(prefix) + [STATUS_BIN] + list(args), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=STATUS_TIME_LIMIT_S)
        self.assertEqual(done.stderr, b"")
        return done.returncode, done.stdout.decode()

    def report(self, *directories, expect_status=0, prefix=()):
        """The JSON report of the directories, checked against the schema, and the Prometheus
        text of the same, checked by the format's reader."""
        status, text = self.status("--json", *directories, prefix=prefix)
        self.assertEqual(status, expect_status)
        document = json.loads(text)
        jsonschema.Draft202012Validator(self.schema).validate(document)
        self.assertEqual(len(document), len(directories))
        # One reading: every directory's object carries the same time, and they come in the
        # order they were asked for.
        self.assertEqual(len({d["generated"] for d in document}), 1, document)
        self.assertEqual({d["schema_version"] for d in document}, {SCHEMA_VERSION})
        for asked, d in zip(directories, document):
            self.assertEqual(os.path.basename(d["directory"]), os.path.basename(asked))
        status, text = self.status("--prometheus", *directories, prefix=prefix)
        self.assertEqual(status, expect_status)
        families = prometheus_text.parse(text)
        for family in families.values():
            self.assertTrue(family.help and family.type, family.name)
            for _, labels, _, _ in family.samples:
                self.assertIn("directory", labels)
        return document, families

    def test_readme_sample_follows_the_schema(self):
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            samples = re.findall(r"```json\n(.*?)```", f.read(), re.S)
        self.assertEqual(len(samples), 1)
        jsonschema.Draft202012Validator(self.schema).validate(json.loads(samples[0]))

    def test_schema_admits_added_keys_and_only_whole_slot_lists(self):
        """Keys may be added within a version, so the schema takes unknown keys at every level;
        a read queue lists all ten slots, an unread one none; the schema names itself absolutely."""
        self.assertRegex(self.schema["$id"], r"^[a-z][a-z0-9+.-]*:")
        self.assertIn(str(SCHEMA_VERSION), self.schema["$id"])
        with open(os.path.join(QUEUE_SEEDS, "current_325"), "rb") as f:
            document, _ = self.report(self.make_dir("read", f.read()))
        validator = jsonschema.Draft202012Validator(self.schema)
        d = document[0]
        d["added_later"] = {"x": 1}
        d["client"]["added_later"] = 1
        d["queue"]["added_later"] = 1
        d["queue"]["slots"][0]["added_later"] = 1
        d["queue"]["slots_by_status"]["added_later"] = 1
        validator.validate(document)
        slots = d["queue"]["slots"]
        for count, valid in ((0, True), (1, False), (9, False), (10, True)):
            d["queue"]["slots"] = slots[:count]
            self.assertEqual(validator.is_valid(document), valid, count)
        d["queue"]["slots"] = []
        d["schema_version"] = SCHEMA_VERSION - 1
        self.assertFalse(validator.is_valid(document))

    def make_dir(self, name, queue_bytes=None):
        path = os.path.join(self.root, name)
        os.mkdir(path)
        if queue_bytes is not None:
            with open(os.path.join(path, "queue.dat"), "wb") as f:
                f.write(queue_bytes)
        return path

    def test_running_then_stopped_client(self):
        client = self.client
        client.start()
        self.wait_accepted(2)
        self.server.control({"cmd": "set", "unit": {"run_ms": 60000}})
        client.wait_core_running()
        wait_until(lambda: (self.report(client.dir)[0][0]["current_unit"] or {})
                   .get("progress_ratio"), "progress of the long unit")
        # Two progress samples of this run (the second one comes some seconds after the first) tell
        # the rate and the estimated finish.
        wait_until(lambda: (self.report(client.dir)[0][0]["current_unit"] or {})
                   .get("estimated_finish"), "an estimated finish")

        # Frozen, the client writes nothing; qwk-status in all three forms changes no byte.
        frozen = [client.process.pid] + client.core_pids()
        for pid in frozen:
            os.kill(pid, signal.SIGSTOP)
        try:
            before = directory_snapshot(client.dir)
            document, families = self.report(client.dir)
            status, human = self.status(client.dir)
            self.assertEqual(status, 0)
            self.assertEqual(directory_snapshot(client.dir), before)
            current, statuses = client.queue()
            completed = client.completed_units()
            log_modified = int(os.stat(client.path("QWKlog.txt")).st_mtime)
        finally:
            for pid in frozen:
                os.kill(pid, signal.SIGCONT)

        d = document[0]
        self.assertEqual(d["directory"], os.path.realpath(client.dir))
        self.assertEqual(d["client"], {"running": True, "pid": client.process.pid, "lock": "held"})
        self.assertEqual(d["user"], {"name": "e2e-tester", "team": "7"})
        self.assertEqual(d["units_completed"], completed)
        self.assertGreaterEqual(completed, 2)
        queue = d["queue"]
        self.assertEqual((queue["state"], queue["version"], queue["size_bytes"]), ("current", 325, 7056))
        self.assertEqual(queue["current_slot"], current)
        self.assertEqual([s["status_word"] for s in queue["slots"]], statuses)
        for name in ("empty", "ready", "done"):
            self.assertEqual(queue["slots_by_status"][name],
                             sum(1 for s in statuses if STATUS_NAMES.get(s) == name))
        self.assertEqual(queue["results_waiting"], statuses.count(SLOT_DONE))
        unit = d["current_unit"]
        self.assertEqual(unit["slot"], current)
        self.assertTrue(unit["name"].startswith("qwk-lj64-u"), unit)
        self.assertEqual(unit["total_steps"], 200)
        self.assertAlmostEqual(unit["progress_ratio"], unit["steps_done"] / 200)
        self.assertGreater(unit["progress_ratio"], 0)
        # The 200 steps take about a minute: some thousands of steps per hour, finished within it.
        self.assertGreater(unit["progress_rate_steps_per_hour"], 200)
        entries = d["steering"]["entries"]
        first_time, first_steps = map(int, entries["progress.first"].split())
        latest_time, latest_steps = map(int, entries["progress.latest"].split())
        self.assertAlmostEqual(unit["progress_rate_steps_per_hour"],
                               (latest_steps - first_steps) * 3600 / (latest_time - first_time))
        finish = families["quillwork_current_unit_estimated_finish_timestamp_seconds"].values()[0]
        self.assertGreaterEqual(finish, latest_time)
        self.assertLess(finish, latest_time + 3600)
        self.assertEqual(unit["estimated_finish"],
                         time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(finish)))
        self.assertRegex(human, r"\n  rate: +\d+ steps per hour\n")
        self.assertIn(unit["estimated_finish"] + " (estimated", human)
        self.assertGreater(d["free_bytes"], 0)
        self.assertTrue(d["log_found"])
        # Nobody steers: the state file says the client runs, written by this very client.
        self.assertEqual(d["steering"]["state"], "running")
        self.assertEqual(d["steering"]["paused_by"], [])
        self.assertEqual(d["steering"]["entries"]["pid"], str(client.process.pid))
        self.assertEqual(families["quillwork_client_paused"].values(), [0])
        self.assertRegex(human, r"\n  steering: +running\n")
        # The confinement the client found for its cores, as its state file tells it.
        self.assertEqual(d["steering"]["entries"]["confine.mode"], "on")
        self.assertIn("files", d["steering"]["entries"]["confine.in_force"].split(","))
        self.assertEqual(d["steering"]["confinement"]["mode"], "on")
        self.assertEqual(d["steering"]["confinement"]["in_force"],
                         d["steering"]["entries"]["confine.in_force"].split(","))
        self.assertRegex(human, r"\n  confinement: +files, .*system calls")

        up = families["quillwork_client_up"].values()
        self.assertEqual(up, [1])
        self.assertEqual(families["quillwork_units_completed_total"].values(), [completed])
        self.assertEqual(families["quillwork_current_unit_progress_ratio"].values(),
                         [unit["progress_ratio"]])
        self.assertEqual(families["quillwork_queue_slots"].values(status="done"),
                         [statuses.count(SLOT_DONE)])
        self.assertEqual(families["quillwork_results_waiting"].values(), [statuses.count(SLOT_DONE)])
        self.assertEqual(families["quillwork_damaged_queue_files"].values(), [0])
        if unit["deadline"] is None:
            self.assertNotIn("quillwork_current_unit_deadline_seconds", families)
        else:
            # The Prometheus reading comes after the JSON one, so it may count a second less.
            (left,) = families["quillwork_current_unit_deadline_seconds"].values()
            self.assertLessEqual(left, unit["seconds_left"])
            self.assertGreater(left, 0)
        # The figures an operator alerts on: who and what runs, times as Unix timestamps, the
        # steps, and when the log last changed (a hung client shows as a stale log).
        version = re.search(r"Quillwork Client Version (\S+)", client.log()).group(1)
        self.assertEqual((d["client_version"], d["machine_id"]), (version, 1))
        self.assertEqual(d["log_modified"], iso_time(log_modified))
        info = families["quillwork_client_info"]
        self.assertEqual(info.type, "gauge")
        self.assertEqual([(labels, value) for _, labels, value, _ in info.samples],
                         [({"directory": d["directory"], "version": version, "user": "e2e-tester",
                            "team": "7", "machine_id": "1", "core": unit["core_name"]}, 1)])
        self.assertEqual(families["quillwork_log_modified_timestamp_seconds"].values(),
                         [log_modified])
        self.assertEqual(families["quillwork_current_unit_received_timestamp_seconds"].values(),
                         [unix_time(unit["received"])])
        if unit["deadline"] is not None:
            self.assertEqual(families["quillwork_current_unit_deadline_timestamp_seconds"].values(),
                             [unix_time(unit["deadline"])])
        self.assertEqual(families["quillwork_current_unit_steps_done"].values(), [unit["steps_done"]])
        self.assertEqual(families["quillwork_current_unit_steps"].values(), [200])
        self.assertIn("running (pid %d)" % client.process.pid, human)
        self.assertIn("e2e-tester (team 7)", human)
        self.assertRegex(human, r"units completed: +%d\n" % completed)

        # Stopped: the lock is free, the queue and the unit are still told.
        client.stop()
        document, families = self.report(client.dir)
        d = document[0]
        self.assertEqual(d["client"], {"running": False, "pid": None, "lock": "free"})
        self.assertIsNone(d["steering"])
        self.assertFalse(os.path.exists(client.path("qwk3.state")))
        self.assertEqual(d["queue"]["state"], "current")
        self.assertEqual(d["current_unit"]["slot"], current)
        self.assertEqual(families["quillwork_client_up"].values(), [0])
        self.assertIn("not running", self.status(client.dir)[1])

    def test_probes_never_make_a_starting_client_refuse(self):
        # A first run leaves the queue, the log and the lock file for the probes to read.
        self.assert_clean_shutdown(self.client.run_to_end("-queueinfo"))
        probes = [subprocess.Popen(
            ["sh", "-c", 'while :; do "$0" --json "$1" >/dev/null || exit 1; done',
             STATUS_BIN, self.client.dir]) for _ in range(PROBE_LOOPS)]
        try:
            refused = []
            for start in range(PROBED_STARTS):
                status = self.client.run_to_end("-queueinfo")
                if status != 0 or "already running" in self.client.console():
                    refused.append((start, status, self.client.console()[-300:]))
            self.assertEqual(refused, [])
        finally:
            for probe in probes:
                self.assertIsNone(probe.poll(), "a probe failed")
                probe.kill()
                probe.wait()

    def test_reads_only_and_never_takes_the_lock(self):
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed")
        self.client.start()
        self.wait_accepted(1)
        trace = os.path.join(self.root, "trace.txt")
        for form in ([], ["--json"], ["--prometheus"]):
            with self.subTest(form=form):
                done = subprocess.run([strace, "-f", "-qq", "-o", trace, "-e",
                                       "trace=" + ",".join(TRACED_CALLS), STATUS_BIN] + form
                                      + [self.client.dir], stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(trace) as f:
                    calls = f.read().splitlines()
                wrong = []
                opened = set()  # descriptors of files that qwk-status opened and has not closed
                for call in calls:
                    match = re.match(r"\d+ +(\w+)\((.*)", call)
                    if not match:
                        continue
                    name, args = match.groups()
                    # The thread sanitizer's runtime makes, fills and removes a scratch file of
                    # its own at start-up; that is not qwk-status writing.
                    if TSAN_SCRATCH.search(args):
                        continue
                    if name in CHANGING_CALLS:
                        wrong.append(call)
                    elif name in ("open", "openat") and re.search(
                            r"O_(WRONLY|RDWR|CREAT|TRUNC|APPEND)", args):
                        wrong.append(call)
                    elif name == "fcntl" and re.search(r"F_(OFD_)?SETLKW?\b", args):
                        wrong.append(call)
                    elif name in ("write", "pwrite64", "writev") and \
                            int(args.split(",", 1)[0]) in opened:
                        wrong.append(call)
                    results = re.findall(r"\) = (-?\d+)", call)  # the last one is the call's
                    if name in ("open", "openat") and results and int(results[-1]) >= 0:
                        opened.add(int(results[-1]))
                    elif name == "close":
                        opened.discard(int(args.split(")", 1)[0]))
                self.assertEqual(wrong, [])
                self.assertTrue(any("F_GETLK" in call for call in calls), calls)
                self.assertTrue(any("queue.dat" in call for call in calls), calls)

    def test_empty_missing_and_damaged_directories(self):
        empty = self.make_dir("empty")
        # A directory that is not there fails the whole command, though the others are reported.
        document, families = self.report(empty, os.path.join(self.root, "nowhere"), expect_status=1)
        d, gone = document
        self.assertEqual(d["client"]["lock"], "missing")
        self.assertEqual(d["queue"]["state"], "missing")
        self.assertIsNone(d["user"])
        self.assertIn("no queue.dat", d["problems"])
        self.assertIn("no such directory", gone["problems"])
        self.assertEqual(families["quillwork_client_up"].values(), [0, 0])
        self.assertEqual(families["quillwork_status_read_errors"].values(), [0, 0])
        self.assertNotIn("quillwork_queue_slots", families)
        self.assertEqual(self.report(empty)[0][0]["read_errors"], [])
        self.assertEqual(os.listdir(empty), [])

        with open(os.path.join(QUEUE_SEEDS, "current_325"), "rb") as f:
            whole = f.read()
        truncated = self.make_dir("truncated", whole[:3000])
        shutil.copyfile(os.path.join(QUEUE_SEEDS, "current_325"),
                        os.path.join(truncated, "queue.dat.damaged-20261218-120000"))
        document, families = self.report(truncated)
        d = document[0]
        self.assertEqual((d["queue"]["state"], d["queue"]["size_bytes"]), ("unreadable", 3000))
        self.assertTrue(any("queue.dat (3000 bytes)" in p for p in d["problems"]), d["problems"])
        self.assertEqual(d["damaged_queue_files"],
                         [{"name": "queue.dat.damaged-20261218-120000", "size_bytes": 7056}])
        self.assertEqual(families["quillwork_damaged_queue_files"].values(), [1])
        self.assertEqual(families["quillwork_queue_readable"].values(), [0])
        self.assertIn("unreadable", self.status(truncated)[1])

    def test_kept_queues_and_work_directories_are_listed_apart(self):
        # A good conversion leaves a copy from before it, which is no damage; a kept damaged queue
        # took its work directory along under the same date and time.
        with open(os.path.join(QUEUE_SEEDS, "current_325"), "rb") as f:
            whole = f.read()
        path = self.make_dir("kept", whole)
        for name, size in (("queue.dat.damaged-20261218-120000", 3000),
                           ("queue.dat.pre-conversion-20261217-090000", 6888)):
            with open(os.path.join(path, name), "wb") as f:
                f.write(b"q" * size)
        os.makedirs(os.path.join(path, "work.damaged-20261218-120000", "sub"))
        with open(os.path.join(path, "work.damaged-20261219-000000"), "wb") as f:
            f.write(b"a file, not a kept work directory")
        before = sorted(os.listdir(path))
        document, families = self.report(path)
        d = document[0]
        self.assertEqual(d["damaged_queue_files"],
                         [{"name": "queue.dat.damaged-20261218-120000", "size_bytes": 3000}])
        self.assertEqual(d["pre_conversion_queue_files"],
                         [{"name": "queue.dat.pre-conversion-20261217-090000", "size_bytes": 6888}])
        self.assertEqual(d["damaged_work_directories"], ["work.damaged-20261218-120000"])
        self.assertEqual(families["quillwork_damaged_queue_files"].values(), [1])
        human = self.status(path)[1]
        self.assertIn("\n  damaged queues:  queue.dat.damaged-20261218-120000\n", human)
        self.assertIn("\n  damaged work:    work.damaged-20261218-120000/\n", human)
        self.assertIn("\n  pre-conversion:  queue.dat.pre-conversion-20261217-090000\n", human)
        self.assertEqual(sorted(os.listdir(path)), before)

        # Only the copy of a conversion: nothing damaged is listed or counted.
        converted = self.make_dir("converted", whole)
        with open(os.path.join(converted, "queue.dat.pre-conversion-20261217-090000"), "wb") as f:
            f.write(b"q" * 6888)
        document, families = self.report(converted)
        self.assertEqual(document[0]["damaged_queue_files"], [])
        self.assertEqual(document[0]["damaged_work_directories"], [])
        self.assertEqual(families["quillwork_damaged_queue_files"].values(), [0])
        self.assertNotIn("damaged", self.status(converted)[1])

    def seed_queue(self, current=None):
        """The bytes of the current layout's seed queue, its current slot moved to the given one."""
        with open(os.path.join(QUEUE_SEEDS, "current_325"), "rb") as f:
            raw = bytearray(f.read())
        if current is not None:
            raw[4:8] = current.to_bytes(4, "little")
        return bytes(raw)

    def test_a_fifo_in_place_of_any_file_is_named_and_never_waited_for(self):
        # Slot 1 of the seed is ready, so the core's record of slot 1 is read too.
        for name in ("QWKlog.txt", "client.cfg", "queue.dat", "qwk3.lock", "work/wuinfo_01.dat",
                     "unitinfo.txt"):
            with self.subTest(name=name):
                path = self.make_dir("fifo-" + name.replace("/", "-"), self.seed_queue(current=1))
                os.mkdir(os.path.join(path, "work"))
                if name == "unitinfo.txt":
                    os.mkfifo(os.path.join(path, "work", "wuinfo_01.dat"))
                if name == "queue.dat":
                    os.unlink(os.path.join(path, name))
                os.mkfifo(os.path.join(path, name))
                document, _ = self.report(path)
                d = document[0]
                self.assertTrue(any(name in p and "not a regular file" in p for p in d["problems"]),
                                d["problems"])
                if name != "queue.dat":
                    self.assertEqual(d["queue"]["state"], "current")
                    self.assertEqual(d["current_unit"]["slot"], 1)
                self.assertEqual(self.status(path)[0], 0)

    def test_any_directory_name_the_client_can_run_in_is_read_in_full(self):
        # A '|' names a different directory than the same name without it; a long absolute name
        # is as good as a short one.
        plain = self.make_dir("ab")
        barred = self.make_dir("a|b", self.seed_queue())
        long_path = self.root
        while len(long_path) < LONG_PATH_CHARACTERS:
            long_path = os.path.join(long_path, "d" * 50)
            os.mkdir(long_path)
        with open(os.path.join(long_path, "queue.dat"), "wb") as f:
            f.write(self.seed_queue())
        shutil.copyfile(os.path.join(self.client.dir, "client.cfg"),
                        os.path.join(long_path, "client.cfg"))
        with open(os.path.join(long_path, "QWKlog.txt"), "w") as f:
            f.write("[10:00:00] - Error: one\r\n")
        document, families = self.report(plain, barred, long_path)
        d_plain, d_barred, d_long = document
        self.assertEqual(d_plain["queue"]["state"], "missing")
        self.assertEqual(d_barred["queue"]["state"], "current")
        self.assertEqual(d_barred["directory"], os.path.realpath(barred))
        self.assertEqual(d_long["directory"], long_path)
        self.assertEqual(d_long["queue"]["state"], "current")
        self.assertEqual(d_long["user"], {"name": "e2e-tester", "team": "7"})
        self.assertEqual(d_long["recent_trouble"], ["[10:00:00] - Error: one"])
        self.assertEqual(d_long["problems"], [])
        self.assertEqual(families["quillwork_queue_readable"].values(directory=long_path), [1])

    def test_a_lock_held_from_another_pid_namespace_reads_as_held(self):
        if shutil.which("unshare") is None:
            self.skipTest("unshare is not installed")
        path = self.make_dir("elsewhere", self.seed_queue())
        lock_file = open(os.path.join(path, "qwk3.lock"), "w")
        self.addCleanup(lock_file.close)
        fcntl.lockf(lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        # Inside a PID namespace of its own the holder (this test) has no process id.
        status, text = self.status("--json", path, prefix=("unshare", "--pid", "--fork"))
        self.assertEqual(status, 0)
        d = json.loads(text)[0]
        self.assertEqual(d["client"], {"running": True, "pid": None, "lock": "held"})
        status, text = self.status("--prometheus", path, prefix=("unshare", "--pid", "--fork"))
        self.assertEqual(prometheus_text.parse(text)["quillwork_client_up"].values(), [1])
        status, text = self.status(path, prefix=("unshare", "--pid", "--fork"))
        self.assertIn("running (process id not visible here)", text)
        # Seen from here, the holder's id is known.
        self.assertEqual(self.report(path)[0][0]["client"],
                         {"running": True, "pid": os.getpid(), "lock": "held"})

    def test_what_could_not_be_read_is_told_apart_from_what_is_not_there(self):
        """Read as an unprivileged user: a directory it may not enter, one whose files it may not
        read or list, and a file named as a directory. Nothing unread is reported as a zero, a
        stopped client or a damaged queue; each unread file is named with its reason."""
        os.chmod(self.root, 0o755)
        nobody = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        source = self.client.dir
        self.assert_clean_shutdown(self.client.run_to_end("-queueinfo"))
        closed = os.path.join(self.root, "closed")
        shutil.copytree(source, closed)
        os.chmod(closed, 0o700)
        unreadable = os.path.join(self.root, "unreadable")
        shutil.copytree(source, unreadable)
        for name in os.listdir(unreadable):
            if os.path.isfile(os.path.join(unreadable, name)):
                os.chmod(os.path.join(unreadable, name), 0o600)
        os.chmod(unreadable, 0o711)
        plain_file = os.path.join(self.root, "plain-file")
        with open(plain_file, "w") as f:
            f.write("not a directory\n")

        unread = {"client": {"running": None, "pid": None, "lock": "unknown"}, "user": None,
                  "units_completed": None, "damaged_queue_files": None, "recent_trouble": None}
        for path, status, errors in (
                (closed, 1, [{"file": ".", "reason": "permission denied"}]),
                (plain_file, 1, [{"file": ".", "reason": "not a directory"}]),
                (unreadable, 0, [{"file": name, "reason": "permission denied"}
                                 for name in ("qwk3.lock", "client.cfg", "queue.dat", ".",
                                              "QWKlog.txt")])):
            with self.subTest(path=os.path.basename(path)):
                document, families = self.report(path, expect_status=status, prefix=nobody)
                d = document[0]
                for key, value in unread.items():
                    self.assertEqual(d[key], value, key)
                self.assertEqual(d["queue"]["state"], "not_read")
                self.assertIsNone(d["queue"]["results_waiting"])
                self.assertEqual(d["read_errors"], errors)
                for error in errors:
                    named = "the directory" if error["file"] == "." else error["file"]
                    self.assertTrue(any(named in p and error["reason"] in p
                                        for p in d["problems"]), (error, d["problems"]))
                self.assertFalse(any("not a queue file" in p for p in d["problems"]), d["problems"])
                for family in ("quillwork_client_up", "quillwork_queue_readable",
                               "quillwork_recent_trouble_lines", "quillwork_damaged_queue_files",
                               "quillwork_units_completed_total"):
                    self.assertNotIn(family, families)
                self.assertEqual(families["quillwork_status_read_errors"].values(), [len(errors)])
                status_human, human = self.status(path, prefix=nobody)
                self.assertEqual(status_human, status)
                self.assertIn("client:          unknown", human)
        # Of the unreadable queue the size is still known, and told.
        d = self.report(unreadable, prefix=nobody)[0][0]
        self.assertEqual(d["queue"]["size_bytes"], os.path.getsize(os.path.join(source, "queue.dat")))
        # Read with full rights, the same copies are whole again.
        d = self.report(unreadable)[0][0]
        self.assertEqual((d["read_errors"], d["queue"]["state"]), ([], "current"))
        self.assertEqual(d["client"]["running"], False)

    def test_a_report_that_cannot_be_written_fails(self):
        path = self.make_dir("any", self.seed_queue())
        for form in ([], ["--json"], ["--prometheus"]):
            with self.subTest(form=form), open("/dev/full", "wb") as full:
                done = subprocess.run([STATUS_BIN] + form + [path], stdin=subprocess.DEVNULL,
                                      stdout=full, stderr=subprocess.PIPE,
                                      timeout=STATUS_TIME_LIMIT_S)
                self.assertEqual(done.returncode, 3)
                self.assertIn(b"qwk-status: the report could not be written", done.stderr)

    def test_each_directory_is_reported_once_under_a_label_of_its_own(self):
        path = self.make_dir("twice", self.seed_queue())
        link = os.path.join(self.root, "link-to-twice")
        os.symlink(path, link)
        # Names that differ only in bytes that are not UTF-8.
        odd = [os.fsencode(os.path.join(self.root, "odd")) + tail for tail in (b"\xff", b"\xfe")]
        for name in odd:
            os.mkdir(name)
        asked = (path, link, path + "/.", os.fsdecode(odd[0]), os.fsdecode(odd[1]), path)
        status, text = self.status("--json", *asked)
        self.assertEqual(status, 0)
        document = json.loads(text)
        jsonschema.Draft202012Validator(self.schema).validate(document)
        self.assertEqual(len(document), 3)
        status, text = self.status("--prometheus", *asked)
        self.assertEqual(status, 0)
        families = prometheus_text.parse(text)
        self.assertEqual(document[0]["directory"], path)
        labels = [labels["directory"] for _, labels, _, _ in families["quillwork_client_up"].samples]
        self.assertEqual(len(labels), 3)
        self.assertEqual(len(set(labels)), 3, labels)
        self.assertEqual(labels[0], path)
        # The escape reads back: a backslash is doubled, a byte that is not UTF-8 is \xHH.
        self.assertEqual(labels[1:], [os.path.join(self.root, "odd") + "\\xff",
                                      os.path.join(self.root, "odd") + "\\xfe"])

    def test_old_layouts_are_converted_in_memory_only(self):
        for seed, slots in (("full_250", None), ("oldest_3", None)):
            with self.subTest(seed=seed):
                with open(os.path.join(QUEUE_SEEDS, seed), "rb") as f:
                    raw = f.read()
                path = self.make_dir(seed, raw)
                document, families = self.report(path)
                queue = document[0]["queue"]
                self.assertEqual((queue["state"], queue["version"]), ("old_layout", 325))
                self.assertEqual(len(queue["slots"]), 10)
                self.assertEqual(families["quillwork_queue_readable"].values(), [1])
                self.assertEqual(os.listdir(path), ["queue.dat"])
                with open(os.path.join(path, "queue.dat"), "rb") as f:
                    self.assertEqual(f.read(), raw)

    def test_a_conversion_that_would_drop_every_unit_reads_as_unreadable(self):
        # These files' words at the current layout's status offsets read as units, and their
        # conversion would drop them all: the client keeps such a file as damaged.
        for seed in ("short_200", "short_310"):
            with self.subTest(seed=seed):
                with open(os.path.join(QUEUE_SEEDS, seed), "rb") as f:
                    raw = f.read()
                path = self.make_dir(seed, raw)
                document, families = self.report(path)
                self.assertEqual(document[0]["queue"]["state"], "unreadable")
                self.assertEqual(families["quillwork_queue_readable"].values(), [0])
                self.assertEqual(os.listdir(path), ["queue.dat"])

    def test_random_queue_files(self):
        rng = random.Random(20261218)
        for i in range(RANDOM_QUEUES):
            size = rng.choice([0, 1, 3, 4, 100, 6887, 6888, 7051, 7052, 7055, 7056, 7057, 20000])
            data = bytearray(rng.getrandbits(8) for _ in range(size))
            if size >= 4 and i % 2:
                # Half of them carry a version word of the current layout.
                data[0:4] = rng.choice([324, 325, 400]).to_bytes(4, "little")
            with self.subTest(i=i, size=size):
                path = self.make_dir("random-%d" % i, bytes(data))
                document, _ = self.report(path)
                queue = document[0]["queue"]
                self.assertIn(queue["state"], ("current", "old_layout", "unreadable"))
                self.assertEqual(queue["size_bytes"], size)
                self.assertEqual(self.status(path)[0], 0)
                self.assertEqual(os.listdir(path), ["queue.dat"])


if __name__ == "__main__":
    unittest.main()

"""Runs the real client, the sample core and the reference server together on loopback.

Every test gets a fresh temporary directory holding the server's files and a client directory
configured for that server (client.cfg pointing both assignment servers at loopback, the sample
core under the name the units ask for, the registry kept inside the directory). Everything the
test starts is stopped by its process id when the test ends; cores left behind are found by their
executable path and killed.
"""

import ctypes
import ctypes.util
import json
import os
import pwd
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QWK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BIN_DIR = os.environ.get("QWK_BIN_DIR", os.path.join(SOURCE_DIR, "build", "bin"))
SERVER_SCRIPT = os.path.join(SOURCE_DIR, "tools", "server", "qwk_server.py")
CLIENT_BIN = os.path.join(BIN_DIR, "qwk3")
CORE_BIN = os.path.join(BIN_DIR, "qwk-samplecore")
STATUS_BIN = os.path.join(BIN_DIR, "qwk-status")

# Core type of the units the reference server issues by default, and the file name it asks for.
CORE_TYPE = 0xA0
CORE_FILE = "QwkCore_%x.exe" % CORE_TYPE
# Small units: 64 particles for 200 steps compute in a few milliseconds.
SMALL_UNIT_ARGS = ("--particles", "64", "--steps", "200")
# Upper bound of any single wait of a test; only a broken client or server ever reaches it.
WAIT_LIMIT_S = 90.0
# How often a waiting test looks again.
WAIT_STEP_S = 0.1
# The client does not wait for its core at shutdown; a stopped core ends within this time (it
# stops on signal 2 at its next step, and within a second of its lifeline's end in any case).
CORE_STOP_GRACE_S = 10.0
# The line the client writes last at every orderly end.
SHUTDOWN_LINE = "Quillwork Client Shutdown."
# The shutdown's line for signal 2 (logged at verbosity 6 and more).
SIGTERM_LINE = "***** Got a SIGTERM signal (2) from OS"
# Exit code of a sample core stopped by signal 2.
CORE_STOPPED = 102

# Status values of a queue slot as they lie in queue.dat.
SLOT_EMPTY, SLOT_READY, SLOT_DONE, SLOT_ACTIVE, SLOT_FETCHING = 0, 1, 2, 3, 4
# queue.dat: version, current index, ten slots of 704 bytes from offset 8, 7056 bytes in all.
QUEUE_FILE_SIZE = 7056
QUEUE_SLOT_OFFSET = 8
QUEUE_SLOT_SIZE = 704

PR_SET_CHILD_SUBREAPER = 36
# glibc keeps a named semaphore "/NAME" as /dev/shm/sem.NAME.
SEMAPHORE_DIR = "/dev/shm"
SEMAPHORE_SUFFIXES = ("-SIGTERM", "-SIGINT")
# Namespace and mount flags of <sched.h> and <sys/mount.h>.
CLONE_NEWNS, CLONE_NEWUSER, CLONE_NEWNET = 0x00020000, 0x10000000, 0x40000000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
# umount2(2) flag: detach now, finish once nothing uses the mount.
MNT_DETACH = 0x2
# ioctl requests of <linux/sockios.h> and the interface flag of <net/if.h>.
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
# struct ifreq: a 16-byte name, then the flags (a short) in a 24-byte union.
IFREQ_FORMAT = "16sh22x"
# Size of the private /dev/shm of a test that counts its own semaphores.
PRIVATE_SHM_OPTIONS = b"mode=1777,size=16m"


def become_subreaper():
    """Orphaned grandchildren (cores whose client ended) become our children, so a test can read
    their exit status instead of losing them to init."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER) failed")


def _libc():
    return ctypes.CDLL(None, use_errno=True)


def _unshare(flags):
    """unshare(2) of the calling process: as root directly, otherwise inside a user namespace of its
    own that maps the caller's ids onto themselves (allowed while the process has one thread).
    None on success, else why not."""
    libc = _libc()
    if libc.unshare(flags) == 0:
        return None
    error = ctypes.get_errno()
    if os.getuid() == 0:
        return os.strerror(error)
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(flags | CLONE_NEWUSER) != 0:
        return os.strerror(ctypes.get_errno())
    try:
        for name, text in (("setgroups", "deny"), ("uid_map", "%d %d 1" % (uid, uid)),
                           ("gid_map", "%d %d 1" % (gid, gid))):
            with open("/proc/self/" + name, "w") as f:
                f.write(text)
    except OSError as error:
        return "mapping the ids in the user namespace: %s" % error
    return None


def _bring_loopback_up():
    import fcntl
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack(IFREQ_FORMAT, b"lo", 0)
        flags = struct.unpack(IFREQ_FORMAT, fcntl.ioctl(sock, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(sock, SIOCSIFFLAGS, struct.pack(IFREQ_FORMAT, b"lo", flags | IFF_UP))


def enter_own_network_namespace():
    """Moves this process into a network namespace holding only loopback, brought up, so that the
    client, the servers and the cores started from it afterwards can reach nothing but each other
    on 127.0.0.1: a test's shaped or garbage reply may name any address. Once per process, before
    any thread or child is started. None on success, else why not (the caller skips)."""
    global _network_namespace_result
    if _network_namespace_result is False:
        why = _unshare(CLONE_NEWNET)
        if why is None:
            try:
                _bring_loopback_up()
            except OSError as error:
                why = "bringing loopback up: %s" % error
        _network_namespace_result = why and "cannot make a network namespace: " + why
    return _network_namespace_result


_network_namespace_result = False


def enter_private_mounts():
    """A mount namespace of this process's own whose mounts do not propagate back to the machine's
    namespace; it ends with the last process in it. None on success, else why not."""
    why = _unshare(CLONE_NEWNS)
    if why is not None:
        return "cannot make a mount namespace: " + why
    if _mount_call()(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        return "making mounts private: " + os.strerror(ctypes.get_errno())
    return None


def _mount_call():
    mount = _libc().mount
    mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                      ctypes.c_char_p]
    return mount


def mount_tmpfs(directory, options):
    """Mounts a tmpfs with the given options (bytes, e.g. b"size=8m") on directory, inside the
    namespace of enter_private_mounts(). None on success, else why not."""
    if _mount_call()(b"tmpfs", directory.encode(), b"tmpfs", 0, options) != 0:
        return "mounting a tmpfs on %s: %s" % (directory, os.strerror(ctypes.get_errno()))
    return None


def unmount(directory):
    if _libc().umount2(directory.encode(), MNT_DETACH) != 0:
        raise OSError(ctypes.get_errno(), "umount %s failed" % directory)


def enter_private_shm():
    """A mount namespace of this process's own with a fresh tmpfs on /dev/shm, so that the named
    semaphores of everything it starts are its own to count and nobody else's to remove. The
    namespace, and the tmpfs with it, ends with the last process in it. None on success, else why
    not."""
    return enter_private_mounts() or mount_tmpfs(SEMAPHORE_DIR, PRIVATE_SHM_OPTIONS)


# User ids tried, in order, for a run as a user the machine does not know.
SPARE_UIDS = range(61000, 61100)


def unused_uid():
    """A user id that no account has (the test is skipped when none is free)."""
    for uid in SPARE_UIDS:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise unittest.SkipTest("no unused user id in %d..%d" % (SPARE_UIDS.start, SPARE_UIDS.stop - 1))


def as_user(uid):
    """A command prefix that runs a program as uid, with no groups."""
    return ("setpriv", "--reuid", str(uid), "--regid", str(uid), "--clear-groups")


def chown_tree(top, uid):
    for base, directories, files in os.walk(top):
        for name in [base] + [os.path.join(base, entry) for entry in directories + files]:
            os.chown(name, uid, uid)


def wait_until(predicate, what, limit=WAIT_LIMIT_S):
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("gave up waiting for %s after %.0f s" % (what, limit))
        time.sleep(WAIT_STEP_S)


def terminate(process, limit=15.0):
    """Ends a child by its pid if it still runs: SIGTERM, then SIGKILL after the limit."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _direct_opener():
    # The control port is on loopback: never through a proxy of the environment.
    return urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Server:
    """The reference server on free loopback ports, with its journal file."""

    def __init__(self, root, *extra):
        self.dir = os.path.join(root, "server")
        os.mkdir(self.dir)
        self.journal_path = os.path.join(self.dir, "journal.jsonl")
        self.port_file = os.path.join(self.dir, "ports.json")
        self.stderr = open(os.path.join(self.dir, "server.err"), "wb")
        command = [sys.executable, "-B", SERVER_SCRIPT, "--host", "127.0.0.1",
                   "--port-file", self.port_file, "--journal", self.journal_path,
                   "--seed", "11"] + list(extra)
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        ready = wait_until(self._read_port_file, "the server's port file", 30)
        self.ports = ready["ports"]
        self.opener = _direct_opener()

    def _read_port_file(self):
        if self.process.poll() is not None:
            raise AssertionError("server ended at start with status %s" % self.process.returncode)
        try:
            with open(self.port_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def control(self, *commands):
        request = urllib.request.Request(
            "http://127.0.0.1:%d/control" % self.ports["control"],
            data=json.dumps(list(commands)).encode(), method="POST",
            headers={"Content-Type": "application/json"})
        with self.opener.open(request, timeout=30) as reply:
            return json.loads(reply.read())

    def journal(self):
        entries = []
        try:
            with open(self.journal_path) as f:
                for line in f:
                    if line.endswith("\n"):
                        entries.append(json.loads(line))
        except FileNotFoundError:
            pass
        return entries

    def entries(self, kind):
        return [e for e in self.journal() if e["kind"] == kind]

    def work_replies(self):
        return [e for e in self.entries("work") if e["reply"].get("unit_serial") is not None]

    def acks(self):
        """(unit serial, acknowledgement) of every results exchange whose reply reached the
        client (a scripted drop closes the connection instead), in order."""
        return [((e.get("check") or {}).get("unit_serial"), e["reply"].get("ack"))
                for e in self.entries("results") if not (e.get("fault") or {}).get("drop")]

    def accepted_serials(self):
        return [serial for serial, ack in self.acks() if ack == 400]

    def request_errors(self):
        return [(e["seq"], e["kind"], e["errors"]) for e in self.journal() if e["errors"]]

    def stop(self):
        terminate(self.process)
        self.stderr.close()


def _limit_child():
    # A crashing core must not leave a core dump in the client directory.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Client:
    """A client directory configured for the server, and runs of qwk3 in it."""

    def __init__(self, root, server, name="client", user="e2e-tester"):
        self.dir = os.path.join(root, name)
        os.mkdir(self.dir)
        self.registry = os.path.join(root, "registry-" + name)
        self.core_path = os.path.join(self.dir, CORE_FILE)
        shutil.copyfile(CORE_BIN, self.core_path)
        os.chmod(self.core_path, 0o755)
        with open(os.path.join(self.dir, "client.cfg"), "w") as f:
            f.write("[settings]\nusername=%s\nteam=7\nasknet=no\nmachineid=1\n\n"
                    "[servers]\nprimary=127.0.0.1:%d\nsecondary=127.0.0.1:%d\n"
                    % (user, server.ports["primary"], server.ports["secondary"]))
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        self.env.update({"QWK_REGISTRY_DIR": self.registry, "HOME": root,
                         "XDG_CONFIG_HOME": os.path.join(root, "xdg"),
                         "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"})
        self.process = None
        self.runs = 0
        self.seen_cores = set()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    # ----- runs -----

    def start(self, *args, console=None, wrapper=(), stdin=subprocess.DEVNULL):
        """Starts qwk3 with its console (standard output and error) in console-N.txt, or on the
        descriptor console when one is given; wrapper is a command that runs qwk3 (as another user,
        say); standard input is at its end unless stdin is given."""
        assert self.process is None or self.process.poll() is not None, "client already running"
        self.runs += 1
        out = open(self.path("console-%d.txt" % self.runs), "wb") if console is None else console
        command = list(wrapper) + [CLIENT_BIN, "-local"] + list(args)
        self.process = subprocess.Popen(command, cwd=self.dir, env=self.env, stdin=stdin, stdout=out,
                                        stderr=subprocess.STDOUT, preexec_fn=_limit_child)
        if console is None:
            out.close()
        return self.process

    def run_to_end(self, *args, limit=WAIT_LIMIT_S):
        """A single-operation run: waits for the client to end by itself; its exit status."""
        process = self.start(*args)
        try:
            return process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise AssertionError("qwk3 %s did not end within %.0f s" % (" ".join(args), limit))

    def wait_exit(self, limit=30.0):
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise AssertionError("qwk3 did not end within %.0f s" % limit)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        """Ends a running client by its pid (SIGTERM, then SIGKILL) and any core it left."""
        if self.process is not None:
            terminate(self.process)
        return self.kill_leftover_cores()

    # ----- cores -----

    def core_pids(self):
        """Live processes running this client directory's core executable."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % entry)
            except OSError:
                continue
            if exe == self.core_path:
                pids.append(int(entry))
        self.seen_cores.update(pids)
        return pids

    def wait_core_running(self):
        return wait_until(self.core_pids, "a running core")

    def reap(self, pid, limit=15.0):
        """Exit code of a core that this test inherited when its client ended; None when the core
        is not ours to wait for (its client collected it before ending)."""
        end = time.monotonic() + limit
        while True:
            try:
                done, status = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                return None
            if done == pid:
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > end:
                raise AssertionError("core %d still running %.0f s after its client ended" % (pid, limit))
            time.sleep(WAIT_STEP_S)

    def kill_leftover_cores(self, grace=CORE_STOP_GRACE_S):
        """Cores still running once their client has ended and the grace time has passed are
        killed; their pids are returned."""
        end = time.monotonic() + grace
        while self.core_pids() and time.monotonic() < end:
            time.sleep(WAIT_STEP_S)
        leftovers = self.core_pids()
        for pid in leftovers:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in list(self.seen_cores):
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        return leftovers

    # ----- files -----

    def log(self):
        try:
            with open(self.path("QWKlog.txt"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def console(self, run=None):
        with open(self.path("console-%d.txt" % (run or self.runs)), errors="replace") as f:
            return f.read()

    def core_log(self, slot):
        try:
            with open(self.path("work", "logfile_%02d.txt" % slot), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def setting(self, section, key):
        """A value of client.cfg, read as the text file it is."""
        current = None
        with open(self.path("client.cfg")) as f:
            for line in f:
                line = line.strip()
                if line.startswith("[") and line.endswith("]"):
                    current = line[1:-1]
                elif current == section and "=" in line:
                    name, _, value = line.partition("=")
                    if name.strip() == key:
                        return value.strip()
        return None

    def completed_units(self):
        value = self.setting("settings", "local")
        return int(value) if value else 0

    def queue(self):
        """(current index, [status of slots 0..9]) from queue.dat."""
        with open(self.path("queue.dat"), "rb") as f:
            data = f.read()
        if len(data) != QUEUE_FILE_SIZE:
            raise AssertionError("queue.dat has %d bytes" % len(data))
        version, current = struct.unpack_from("<II", data, 0)
        if version != 325:
            raise AssertionError("queue.dat version %d" % version)
        statuses = [struct.unpack_from("<I", data, QUEUE_SLOT_OFFSET + QUEUE_SLOT_SIZE * i)[0]
                    for i in range(10)]
        return current, statuses


def directory_snapshot(directory):
    """Every file below the directory (the console captures of the harness excepted) with its
    bytes, for showing that something changed none of them. A socket (the client's control
    socket) has no bytes to read: it stands in the snapshot with None."""
    files = {}
    for base, _, names in os.walk(directory):
        for name in names:
            if name.startswith("console-") and name.endswith(".txt"):
                continue
            path = os.path.join(base, name)
            if stat.S_ISSOCK(os.lstat(path).st_mode):
                files[os.path.relpath(path, directory)] = None
                continue
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


def semaphore_path(name):
    return os.path.join(SEMAPHORE_DIR, "sem." + name.lstrip("/"))


def client_semaphores(pid):
    """The paths of the two named semaphores of the client with process id pid."""
    return [semaphore_path("/%016X%s" % (pid, suffix)) for suffix in ("-SIGTERM", "-SIGINT")]


def release_semaphore(pid, suffix):
    """Releases the named semaphore "/<16 hex digits of pid><suffix>" once, as another process
    signals the client."""
    libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
    if not hasattr(libc, "sem_open"):
        libc = ctypes.CDLL(ctypes.util.find_library("pthread") or "libpthread.so.0", use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
    libc.sem_post.argtypes = [ctypes.c_void_p]
    libc.sem_close.argtypes = [ctypes.c_void_p]
    name = ("/%016X%s" % (pid, suffix)).encode()
    handle = libc.sem_open(name, 0)
    if not handle:  # SEM_FAILED is a null pointer
        raise OSError(ctypes.get_errno(), "sem_open(%s) failed" % name.decode())
    try:
        if libc.sem_post(handle) != 0:
            raise OSError(ctypes.get_errno(), "sem_post(%s) failed" % name.decode())
    finally:
        libc.sem_close(handle)
    return name.decode()




def semaphore_owner_pids():
    """(file name, pid) of every "-SIGTERM" or "-SIGINT" semaphore in /dev/shm: the 16 hex digits
    of its name are the process it belongs to. Other programs share the directory, so callers
    look only at the pids they started."""
    found = []
    for name in os.listdir(SEMAPHORE_DIR):
        for suffix in SEMAPHORE_SUFFIXES:
            digits = name[len("sem."):-len(suffix)]
            if name.startswith("sem.") and name.endswith(suffix) and len(digits) == 16:
                try:
                    found.append((name, int(digits, 16)))
                except ValueError:
                    pass
    return found


class E2ETestCase(unittest.TestCase):
    """Fresh directory, a server (small units unless told otherwise) and a client directory."""

    server_args = SMALL_UNIT_ARGS

    @classmethod
    def setUpClass(cls):
        for path in (CLIENT_BIN, CORE_BIN, SERVER_SCRIPT):
            if not os.path.exists(path):
                raise unittest.SkipTest("missing %s (build qwk3 and qwk-samplecore first)" % path)
        why = enter_own_network_namespace()
        if why:
            raise unittest.SkipTest(why)
        become_subreaper()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qwk-e2e-")
        self.server = None
        self.client = None
        self.set_up_step(self._start_server_and_client)

    def server_arguments(self):
        """The reference server's options for this test case."""
        return self.server_args

    def _start_server_and_client(self):
        self.server = Server(self.root, *self.server_arguments())
        self.client = Client(self.root, self.server)

    def set_up_step(self, step):
        """Runs one step of setUp. tearDown does not run after a failed setUp, so a failing step
        stops whatever was already started before the failure goes on."""
        try:
            step()
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        leftovers = []
        if self.client is not None:
            leftovers = self.client.stop()
        if self.server is not None:
            self.server.stop()
        if os.environ.get("QWK_E2E_KEEP"):
            print("kept", self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        self.assertEqual(leftovers, [], "core processes outlived their client")

    # ----- helpers shared by the cases -----

    def wait_log(self, text, limit=WAIT_LIMIT_S, count=1):
        wait_until(lambda: self.client.log().count(text) >= count or self._client_gone(text),
                   "%r in the client's log" % text, limit)
        self.assertGreaterEqual(self.client.log().count(text), count,
                                "client ended before logging %r:\n%s" % (text, self.tail()))

    def _client_gone(self, text):
        return not self.client.running()

    def wait_accepted(self, count, limit=WAIT_LIMIT_S):
        wait_until(lambda: len(self.server.accepted_serials()) >= count or not self.client.running(),
                   "%d accepted units" % count, limit)
        self.assertGreaterEqual(len(self.server.accepted_serials()), count, self.tail())

    def wait_work_replies(self, count, limit=WAIT_LIMIT_S):
        wait_until(lambda: len(self.server.work_replies()) >= count or not self.client.running(),
                   "%d work replies" % count, limit)
        self.assertGreaterEqual(len(self.server.work_replies()), count, self.tail())

    def assert_clean_shutdown(self, status):
        self.assertEqual(status, 0, self.tail())
        self.assertTrue(self.client.log().rstrip().endswith(SHUTDOWN_LINE), self.tail())

    def assert_no_request_errors(self):
        self.assertEqual(self.server.request_errors(), [])

    def tail(self, lines=40):
        return "client log tail:\n" + "\n".join(self.client.log().splitlines()[-lines:])

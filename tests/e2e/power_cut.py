"""Power-cut run: the client, the sample core and the reference server inside a Debian 12 virtual
machine whose power is pulled (qemu killed with SIGKILL) at random moments, with the virtual disk's
write cache off (cache=none: the guest's writes go past the host's page cache, and the guest's ext4
keeps its barriers), so that what the guest had not flushed is truly lost. A kill -9 of the client
cannot show that: the host's page cache keeps every write.

After every cut the machine boots again and checks, as the crash-consistency run does after a
kill, that queue.dat and client.cfg read whole and that every unit queue.dat holds has its data
file as issued and, once finished, a whole results file (tests/e2e/power_cut_guest.py). A last boot
lets the client drain its queue with no new work on offer; then every unit the server issued must
be accepted once, or deleted by the client with a logged reason, or cut in its fetch (issued just
before a cut, and never in queue.dat).

Positive control: while the client runs, the guest writes canary files in pairs, one without a
flush and one flushed (file and directory), and names each on the console once written. The last
unflushed canary before a cut must be lost in at least one cut, and the last flushed one never;
otherwise the cut did not cut, and a run that loses nothing proves nothing.

Needs root; installs what is missing of qemu-system-x86, e2fsprogs and debootstrap through
scripts/setup.sh. Runs under KVM where /dev/kvm works, else under software emulation. The Debian root (with Debian's kernel) is made once with debootstrap into
build-power-cut/base and reused; everything else lives in a temporary directory that is removed
at the end. It is not part of the test command; it prints its seed, its figures and what one cut
costs:

    sudo python3 tests/e2e/power_cut.py [--cuts 10] [--seed N] [--accel auto|kvm|tcg]
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from crash_consistency import DELETE_LINE, PURGE_LINE, server_verdict
from e2e_harness import BIN_DIR, CORE_BIN, CORE_TYPE, SMALL_UNIT_ARGS, SOURCE_DIR, CLIENT_BIN

BUNDLE_TOOL = os.path.join(BIN_DIR, "qwk-bundle")
DEVELOPMENT_KEY = os.path.join(SOURCE_DIR, "keys", "development_private.blob")
CACHE_DIR = os.path.join(SOURCE_DIR, "build-power-cut")
BASE_ROOT = os.path.join(CACHE_DIR, "base")
# What the guest needs beyond a minimal Debian: a kernel, the reference server's Python, the
# client's libraries.
GUEST_PACKAGES = "linux-image-amd64,python3,libcurl4,libbz2-1.0"
# What the host needs beyond the build and test packages.
HOST_PACKAGES = ("qemu-system-x86", "e2fsprogs")
GUEST_DIR = "/opt/qwk"
GUEST_INIT = "/sbin/qwk-power-cut-init"
IMAGE_SIZE = "2G"
GUEST_MEMORY_MB = 1024
GUEST_CPUS = 2
# Units pace themselves over this long, so that a cut often finds one fetched and not yet
# returned.
UNIT_RUN_MS = 6000
# The power is pulled at a moment drawn evenly from this long after the client started.
CUT_WINDOW_S = 40.0
# A boot that has not started the client after this long has failed (software emulation boots
# in about ten seconds).
BOOT_LIMIT_S = 240.0
# The draining boot ends (the guest powers off) within this long.
DRAIN_BOOT_LIMIT_S = 420.0
# With --accel auto, a KVM boot that prints nothing for this long is taken for a KVM that does not
# work here, and the run goes on under software emulation.
KVM_SILENCE_S = 20.0
# The console file is read this often while waiting.
POLL_S = 0.2
# Client lines that delete units, each with the reason logged before it.
DELETION_LINES = (DELETE_LINE, PURGE_LINE, "Deleting unknown item", "Deleting oldest item",
                  "Deleting work unit #")

INIT_SCRIPT = """#!/bin/sh
# First process of the power-cut machine: file systems of its own, then the run's guest side.
mount -t proc proc /proc 2>/dev/null
mount -t sysfs sysfs /sys 2>/dev/null
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mkdir -p /dev/shm /run /tmp
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
cd %(dir)s/e2e
exec /usr/bin/python3 -B %(dir)s/e2e/power_cut_guest.py </dev/console >/dev/console 2>&1
""" % {"dir": GUEST_DIR}


def say(text):
    print("power cut: " + text, flush=True)


class RunFailed(Exception):
    pass


# ----- the machine's disk -----

def apt_mirror():
    try:
        with open("/etc/apt/sources.list.d/debian.sources") as f:
            for line in f:
                if line.startswith("URIs:"):
                    return line.split()[1]
    except FileNotFoundError:
        pass
    try:
        with open("/etc/apt/sources.list") as f:
            for line in f:
                words = line.split()
                if len(words) > 1 and words[0] == "deb":
                    return words[1]
    except FileNotFoundError:
        pass
    raise RunFailed("no Debian mirror in this machine's apt sources")


def make_base_root():
    if os.path.exists(os.path.join(BASE_ROOT, ".complete")):
        return
    shutil.rmtree(BASE_ROOT, ignore_errors=True)
    os.makedirs(CACHE_DIR, exist_ok=True)
    say("making the Debian root with debootstrap (once; later runs reuse %s)" % BASE_ROOT)
    log = os.path.join(CACHE_DIR, "debootstrap.log")
    with open(log, "wb") as out:
        done = subprocess.run(["debootstrap", "--variant=minbase", "--include=" + GUEST_PACKAGES, "bookworm",
                               BASE_ROOT, apt_mirror()], stdout=out, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RunFailed("debootstrap failed (see %s)" % log)
    open(os.path.join(BASE_ROOT, ".complete"), "w").close()


def install_guest_side(root, seed):
    qwk = root + GUEST_DIR
    for sub in ("bin", "server", "e2e", "cores"):
        os.makedirs(os.path.join(qwk, sub))
    shutil.copy2(CLIENT_BIN, os.path.join(qwk, "bin"))
    shutil.copy2(CORE_BIN, os.path.join(qwk, "bin"))
    server_dir = os.path.join(SOURCE_DIR, "tools", "server")
    for name in os.listdir(server_dir):
        if name.endswith(".py"):
            shutil.copy2(os.path.join(server_dir, name), os.path.join(qwk, "server"))
    for name in ("e2e_harness.py", "crash_consistency.py", "power_cut_guest.py"):
        shutil.copy2(os.path.join(SOURCE_DIR, "tests", "e2e", name), os.path.join(qwk, "e2e"))
    # After failed cores the client downloads the core anew; the server has the signed one.
    subprocess.run([BUNDLE_TOOL, "sign", "--key", DEVELOPMENT_KEY, "--core", CORE_BIN,
                    "--out", os.path.join(qwk, "cores", "Core_%x.qwk" % CORE_TYPE)],
                   check=True, stdout=subprocess.DEVNULL)
    particles, steps = SMALL_UNIT_ARGS[1], SMALL_UNIT_ARGS[3]
    with open(os.path.join(qwk, "run.json"), "w") as f:
        json.dump({"seed": seed, "particles": int(particles), "steps": int(steps), "unit_run_ms": UNIT_RUN_MS}, f)
    with open(root + GUEST_INIT, "w") as f:
        f.write(INIT_SCRIPT)
    os.chmod(root + GUEST_INIT, 0o755)


def make_disk(work, seed):
    """The machine's ext4 image, its kernel and initrd, made without mounting anything."""
    root = os.path.join(work, "root")
    subprocess.run(["cp", "-a", BASE_ROOT, root], check=True)
    install_guest_side(root, seed)
    boot = os.path.join(root, "boot")
    kernel = os.path.join(work, "vmlinuz")
    initrd = os.path.join(work, "initrd")
    shutil.copyfile(os.path.join(boot, next(n for n in os.listdir(boot) if n.startswith("vmlinuz-"))), kernel)
    shutil.copyfile(os.path.join(boot, next(n for n in os.listdir(boot) if n.startswith("initrd.img-"))), initrd)
    image = os.path.join(work, "disk.ext4")
    subprocess.run(["mkfs.ext4", "-q", "-F", "-L", "qwk-power-cut", "-d", root, image, IMAGE_SIZE], check=True)
    shutil.rmtree(root)
    return kernel, initrd, image


def direct_io_works(directory):
    """cache=none opens the image with O_DIRECT, which some file systems (tmpfs) refuse."""
    probe = os.path.join(directory, "direct-probe")
    try:
        fd = os.open(probe, os.O_CREAT | os.O_WRONLY | os.O_DIRECT, 0o600)
        os.close(fd)
        return True
    except OSError:
        return False
    finally:
        if os.path.exists(probe):
            os.unlink(probe)


# ----- boots -----

class Machine:
    def __init__(self, work, kernel, initrd, image, accel, cache):
        self.work, self.kernel, self.initrd, self.image = work, kernel, initrd, image
        self.accel, self.cache = accel, cache
        self.process = None

    def start(self, boot, mode):
        console = os.path.join(self.work, "console-%02d.txt" % boot)
        if os.path.exists(console):
            os.unlink(console)
        accel = ["-accel", "kvm", "-cpu", "host"] if self.accel == "kvm" else ["-accel", "tcg"]
        command = ["qemu-system-x86_64"] + accel + [
            "-m", str(GUEST_MEMORY_MB), "-smp", str(GUEST_CPUS), "-nic", "none", "-display", "none",
            "-no-reboot", "-monitor", "none", "-serial", "file:" + console,
            "-kernel", self.kernel, "-initrd", self.initrd,
            "-append", "root=/dev/vda rw console=ttyS0 init=%s panic=-1 quiet loglevel=3 qwk.mode=%s qwk.boot=%d"
            % (GUEST_INIT, mode, boot),
            "-drive", "file=%s,format=raw,if=virtio,cache=%s" % (self.image, self.cache)]
        with open(os.path.join(self.work, "qemu-%02d.err" % boot), "wb") as errors:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=errors)
        return console

    def cut(self):
        """Pulls the power: SIGKILL of qemu, by its pid."""
        if self.process is not None and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
        if self.process is not None:
            self.process.wait()
        self.process = None


def read_console(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def wait_for_line(machine, console, tag, limit, kvm_probe=False):
    """Waits until the console shows a line starting with tag; False when, under --accel auto,
    KVM printed nothing at all for KVM_SILENCE_S."""
    begin = time.monotonic()
    while True:
        text = read_console(console)
        if any(line.startswith(tag) for line in text.splitlines()):
            return True
        if "QWK-ERROR" in text:
            raise RunFailed("the guest failed:\n" + tail(text))
        if machine.process.poll() is not None:
            raise RunFailed("the machine ended before %s:\n%s" % (tag, tail(text)))
        waited = time.monotonic() - begin
        if kvm_probe and not text and waited > KVM_SILENCE_S:
            return False
        if waited > limit:
            raise RunFailed("no %s within %.0f s:\n%s" % (tag, limit, tail(text)))
        time.sleep(POLL_S)


def tail(text, lines=40):
    return "\n".join(text.splitlines()[-lines:])


def parse(text):
    """What one boot said: its check, the final report, units seen stored, canaries, client lines."""
    said = {"check": None, "final": None, "stored": set(), "written": [], "synced": [], "client": [], "error": None}
    for line in text.splitlines():
        tag, _, rest = line.partition(" ")
        try:
            if tag == "QWK-CHECK":
                said["check"] = json.loads(rest)
            elif tag == "QWK-FINAL":
                said["final"] = json.loads(rest)
            elif tag == "QWK-STORED":
                said["stored"].add(json.loads(rest))
            elif tag == "QWK-CANARY-WRITTEN":
                said["written"].append(json.loads(rest))
            elif tag == "QWK-CANARY-SYNCED":
                said["synced"].append(json.loads(rest))
            elif tag == "QWK-ERROR":
                said["error"] = rest
        except ValueError:
            pass  # a line the cut broke off
        if line.startswith("C| "):
            said["client"].append(line[3:])
    return said


# ----- the run -----

def run(args, work):
    rng = random.Random(args.seed)
    say("making the machine's disk")
    kernel, initrd, image = make_disk(work, args.seed)
    cache = args.cache
    if cache == "none" and not direct_io_works(work):
        cache = "writethrough"
        say("%s refuses O_DIRECT: the disk runs with cache=writethrough" % work)
    accel = args.accel
    if accel == "auto":
        accel = "kvm" if os.access("/dev/kvm", os.R_OK | os.W_OK) else "tcg"
    machine = Machine(work, kernel, initrd, image, accel, cache)
    boots = []
    cuts = []
    try:
        for boot in range(1, args.cuts + 1):
            began = time.monotonic()
            console = machine.start(boot, "run")
            if not wait_for_line(machine, console, "QWK-RUNNING", BOOT_LIMIT_S,
                                 kvm_probe=args.accel == "auto" and machine.accel == "kvm"):
                machine.cut()
                say("KVM printed nothing in %.0f s here: software emulation instead" % KVM_SILENCE_S)
                machine.accel = "tcg"
                began = time.monotonic()
                console = machine.start(boot, "run")
                wait_for_line(machine, console, "QWK-RUNNING", BOOT_LIMIT_S)
            running_at = time.monotonic()
            delay = rng.uniform(0.0, CUT_WINDOW_S)
            end = running_at + delay
            while time.monotonic() < end:
                if machine.process.poll() is not None:
                    raise RunFailed("the machine ended by itself:\n" + tail(read_console(console)))
                time.sleep(min(POLL_S, max(0.0, end - time.monotonic())))
            machine.cut()
            cut_at = time.monotonic()
            cuts.append({"boot": boot, "to_running_s": running_at - began, "running_s": cut_at - running_at,
                         "cycle_s": cut_at - began})
            boots.append(parse(read_console(console)))
            say("cut %d: the power went %.1f s after the client started (boot took %.1f s)"
                % (boot, cut_at - running_at, running_at - began))
        console = machine.start(args.cuts + 1, "drain")
        limit = time.monotonic() + DRAIN_BOOT_LIMIT_S
        while machine.process.poll() is None and time.monotonic() < limit:
            time.sleep(POLL_S)
        if machine.process.poll() is None:
            machine.cut()
            raise RunFailed("the draining boot did not end:\n" + tail(read_console(console)))
        machine.process = None
        boots.append(parse(read_console(console)))
    finally:
        machine.cut()
    return boots, cuts, machine


def account(boots, cuts):
    """Prints the figures; the list of failures."""
    failures = []
    for number, said in enumerate(boots, 1):
        if said["error"]:
            failures.append("boot %d: the guest failed: %s" % (number, said["error"]))
        if said["check"] is None:
            failures.append("boot %d made no check" % number)
    final = boots[-1]["final"]
    if final is None:
        failures.append("the draining boot gave no final report")
        return failures
    # Cut k is seen by the check of boot k + 1.
    unflushed_lost = flushed_lost = canary_cuts = 0
    torn = 0
    # A unit whose files a cut spoilt is seen again by every later check until the client has
    # deleted it; it is counted once.
    spoilt = set()
    for k, cut in enumerate(cuts):
        said, check = boots[k], boots[k + 1]["check"] or {}
        canaries = check.get("canaries", {})
        notes = []
        if said["written"]:
            canary_cuts += 1
            gone = canaries.get(said["written"][-1]) is not True
            unflushed_lost += gone
            notes.append("unflushed canary %s" % ("lost" if gone else "kept"))
        if said["synced"]:
            kept = canaries.get(said["synced"][-1]) is True
            flushed_lost += not kept
            notes.append("flushed canary %s" % ("kept" if kept else "LOST"))
            if not kept:
                failures.append("cut %d: the flushed canary %s was lost" % (k + 1, said["synced"][-1]))
        if not check.get("queue_whole", False) or not check.get("config_whole", False):
            torn += 1
            failures.append("cut %d: queue.dat %s, client.cfg %s" % (
                k + 1, "whole" if check.get("queue_whole") else "NOT WHOLE",
                "whole" if check.get("config_whole") else "NOT WHOLE"))
        for serial, slot, what in check.get("unit_faults", []):
            spoilt.add(serial)
            failures.append("cut %d: unit %s in slot %d: %s" % (k + 1, serial, slot, what))
        notes.append("held %s, faults %d" % (check.get("held"), len(check.get("unit_faults", []))))
        say("cut %d after %.1f s of running: %s" % (k + 1, cut["running_s"], "; ".join(notes)))

    stored = set()
    for said in boots:
        stored |= said["stored"]
        if said["check"]:
            stored |= set(said["check"].get("held", []))
    acks = {}
    for serial, ack in final["acks"]:
        acks.setdefault(serial, []).append(ack)
    # The serials each cut boot issued: between its check's journal position and the next one's.
    issued_before = [set(said["check"]["issued"]) if said["check"] else set() for said in boots]
    last_of_cut_boot = set()
    for k in range(len(cuts)):
        new = issued_before[k + 1] - issued_before[k]
        if new:
            last_of_cut_boot.add(max(new))
    fates = {"accepted": [], "refused": [], "deleted": [], "cut": [], "lost": []}
    twice = []
    for serial in final["issued"]:
        verdict, again = server_verdict(acks.get(serial, []))
        if again:
            twice.append(serial)
        if verdict:
            fates[verdict].append(serial)
        elif serial in stored:
            fates["deleted"].append(serial)
        elif serial in last_of_cut_boot:
            fates["cut"].append(serial)
        else:
            fates["lost"].append(serial)
    client_lines = [line for said in boots for line in said["client"]]
    deletions = sum(1 for line in client_lines if any(d in line for d in DELETION_LINES))
    say("cuts %d, issued %d, accepted %d, deleted %d (deletions logged %d), cut in fetch %d, refused %d, lost %d"
        % (len(cuts), len(final["issued"]), len(fates["accepted"]), len(fates["deleted"]), deletions,
           len(fates["cut"]), len(fates["refused"]), len(fates["lost"])))
    say("after the cuts: queue.dat or client.cfg not whole %d times; units whose files were lost or torn %d %s"
        % (torn, len(spoilt), sorted(spoilt)))
    say("canaries: the unflushed one lost in %d of %d cuts, the flushed one lost in %d"
        % (unflushed_lost, canary_cuts, flushed_lost))
    if cuts:
        say("one cut costs %.1f s on average (boot to a running client %.1f s, running until the cut %.1f s)"
            % (sum(c["cycle_s"] for c in cuts) / len(cuts), sum(c["to_running_s"] for c in cuts) / len(cuts),
               sum(c["running_s"] for c in cuts) / len(cuts)))
    if fates["lost"]:
        failures.append("units lost: %s" % fates["lost"])
    if fates["refused"]:
        failures.append("units whose results were refused: %s" % fates["refused"])
    if twice:
        failures.append("accepted twice: %s" % twice)
    if len(fates["deleted"]) > deletions:
        failures.append("%d units deleted, but the client logged %d deletions" % (len(fates["deleted"]), deletions))
    if canary_cuts and unflushed_lost == 0:
        failures.append("no unflushed canary was lost in %d cuts: the cuts lost nothing" % canary_cuts)
    if not canary_cuts:
        failures.append("no cut came after a canary was written")
    if not final["drained"] or final["client_status"] != 0:
        failures.append("the draining client: drained %s, exit status %s" % (final["drained"], final["client_status"]))
    if final["request_errors"]:
        failures.append("bad requests in the server's journal: seq %s" % final["request_errors"][:5])
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cuts", type=int, default=10, help="power cuts (default 10)")
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    parser.add_argument("--accel", choices=("auto", "kvm", "tcg"), default="auto",
                        help="KVM or software emulation (default: KVM where it works)")
    parser.add_argument("--cache", choices=("none", "writethrough"), default="none",
                        help="qemu's cache mode of the disk (default none)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory (consoles, disk)")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = int(time.time())
    say("seed %d (repeat with --seed %d)" % (args.seed, args.seed))
    if os.getuid() != 0:
        say("it must run as root (debootstrap, and the machine's root files keep their owners)")
        return 2
    # The project's set-up, with the machine's own packages added.
    subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "setup.sh")] + list(HOST_PACKAGES), check=False)
    for tool in ("qemu-system-x86_64", "debootstrap", "mkfs.ext4"):
        if shutil.which(tool) is None:
            say("%s is missing (Debian packages qemu-system-x86, debootstrap, e2fsprogs)" % tool)
            return 2
    for path in (CLIENT_BIN, CORE_BIN, BUNDLE_TOOL):
        if not os.path.exists(path):
            say("missing %s (build first)" % path)
            return 2
    work = tempfile.mkdtemp(prefix="qwk-power-cut-")
    failures = []
    begin = time.monotonic()
    try:
        make_base_root()
        boots, cuts, machine = run(args, work)
        say("%s, disk cache=%s, %d cuts in %.0f s" % ("KVM" if machine.accel == "kvm" else "software emulation",
                                                        machine.cache, len(cuts), time.monotonic() - begin))
        failures = account(boots, cuts)
    except RunFailed as error:
        failures = [str(error)]
    finally:
        if args.keep or failures:
            say("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        say("FAILED: " + failure)
    say("%s (seed %d)" % ("FAILED" if failures else "passed", args.seed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

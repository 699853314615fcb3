"""Runs the packaged unit's ExecStart the way the service would run, without systemd and without
installing anything: as a numeric uid that no account and no process uses, in a state directory
that holds only a client.cfg pointing at the reference server on loopback, inside a private mount
namespace in which everything but that directory and /dev/shm is read-only. Once a unit has been
accepted and the next one is being computed, SIGTERM goes to the client alone: the client must wait
for its core, the core must write its checkpoint and end, and the client must end with status 0.

    python3 service_run.py <extracted package root> <unit file inside it> <bin dir>

The bin dir gives the sample core and the bundle tool, which sign the core that the client
downloads. Prints each finding; exits 0 when all hold.
"""

import os
import pwd
import shlex
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
from e2e_harness import (CORE_FILE, CORE_TYPE, SOURCE_DIR, SHUTDOWN_LINE, Server, become_subreaper,
                         terminate, wait_until)

# The unit's state directory, replaced by the test's own.
UNIT_STATE_DIR = "/var/lib/quillwork"
DEVELOPMENT_KEY = os.path.join(SOURCE_DIR, "keys", "development_private.blob")
# Where an unused uid is looked for: above the ids that Debian hands to accounts.
UID_SEARCH = range(61000, 65000)
# Each unit paces itself over this long, so the second one is surely mid-run at the stop.
UNIT_RUN_MS = 5000
# A limit that only a broken client ever reaches.
WAIT_S = 120.0

# Inside the new mount namespace: the state directory and /dev/shm stay writable, every other
# mount turns read-only; a probe proves it; then the ExecStart line runs as the unused uid.
NAMESPACE_SCRIPT = r'''
set -eu
state=$1; uid=$2; shift 2
mount --make-rprivate /
mount --bind "$state" "$state"
mount --bind /dev/shm /dev/shm
awk '{ print $5 }' /proc/self/mountinfo | while read -r point; do
  point=$(printf '%b' "$point")
  case $point in
    "$state" | /dev/shm) ;;
    *) mount -o remount,bind,ro "$point" 2>/dev/null || echo "service_run: $point stays as it is" >&2 ;;
  esac
done
if touch /var/tmp/.qwk-probe-$$ 2>/dev/null || touch /tmp/.qwk-probe-$$ 2>/dev/null; then
  echo "service_run: the file system outside the state directory is still writable" >&2
  exit 97
fi
cd "$state"
exec setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps=-all --bounding-set=-all -- "$@"
'''


def unit_service_settings(unit_path):
    settings = {}
    with open(unit_path) as f:
        section = None
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                settings.setdefault(key, []).append(value)
    return settings


def unused_uid():
    used = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/status" % entry) as f:
                    for line in f:
                        if line.startswith("Uid:"):
                            used.update(int(n) for n in line.split()[1:])
            except OSError:
                pass
    for uid in UID_SEARCH:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            if uid not in used:
                return uid
    raise SystemExit("service_run: no unused uid in %s" % UID_SEARCH)


def processes_running(executable):
    pids = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink("/proc/%s/exe" % entry) == executable:
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def semaphores_of(pid):
    prefix = "sem.%016X-" % pid
    return [name for name in os.listdir("/dev/shm") if name.startswith(prefix)]


class Check:
    def __init__(self):
        self.failed = 0

    def __call__(self, ok, what):
        print("service_run: %s: %s" % ("ok" if ok else "FAILED", what))
        if not ok:
            self.failed += 1


def main():
    root, unit_path, bin_dir = sys.argv[1:4]
    settings = unit_service_settings(unit_path)
    exec_start = shlex.split(settings["ExecStart"][0])
    exec_start[0] = root + exec_start[0]
    check = Check()
    become_subreaper()

    work = tempfile.mkdtemp(prefix="qwk-package-")
    # The service's uid reaches its state directory by its full path too (QWK_REGISTRY_DIR).
    os.chmod(work, 0o755)
    state = os.path.join(work, "state")
    os.mkdir(state, 0o700)
    cores = os.path.join(work, "cores")
    os.mkdir(cores)
    subprocess.run([os.path.join(bin_dir, "qwk-bundle"), "sign", "--key", DEVELOPMENT_KEY,
                    "--core", os.path.join(bin_dir, "qwk-samplecore"),
                    "--out", os.path.join(cores, "Core_%x.qwk" % CORE_TYPE)],
                   check=True, stdout=subprocess.DEVNULL)
    server = Server(work, "--particles", "64", "--steps", "200", "--core-dir", cores)
    client = None
    try:
        server.control({"cmd": "set", "unit": {"run_ms": UNIT_RUN_MS}})
        with open(os.path.join(state, "client.cfg"), "w") as f:
            f.write("[settings]\nusername=package-test\nteam=7\nasknet=no\nmachineid=1\n\n"
                    "[servers]\nprimary=127.0.0.1:%d\nsecondary=127.0.0.1:%d\n"
                    % (server.ports["primary"], server.ports["secondary"]))
        uid = unused_uid()
        for path in (state, os.path.join(state, "client.cfg")):
            os.chown(path, uid, uid)
        environment = ["HOME=" + state, "PATH=/usr/bin:/bin", "no_proxy=127.0.0.1"]
        for assignment in settings.get("Environment", []):
            environment.append(assignment.replace(UNIT_STATE_DIR, state))
        print("service_run: uid %d runs %s in %s with %s"
              % (uid, " ".join(exec_start), state, " ".join(environment)))
        console = open(os.path.join(work, "console.txt"), "wb")
        client = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", NAMESPACE_SCRIPT,
             "service_run", state, str(uid), "env", "-i"] + environment + exec_start,
            stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
        console.close()

        def log():
            try:
                with open(os.path.join(state, "QWKlog.txt"), errors="replace") as f:
                    return f.read()
            except OSError:
                return ""

        def ended_early():
            if client.poll() is None:
                return False
            with open(os.path.join(work, "console.txt"), errors="replace") as f:
                print("service_run: the client ended with status %d:\n%s" % (client.returncode, f.read()))
            return True

        wait_until(lambda: server.accepted_serials() or client.poll() is not None,
                   "an accepted unit", WAIT_S)
        if ended_early():
            return 1
        check(len(server.accepted_serials()) >= 1, "a unit computed by the downloaded core was accepted")
        # The next unit's core is computing it once it has reported progress.
        core_log = os.path.join(state, "work", "logfile_02.txt")

        def progress():
            try:
                with open(core_log, errors="replace") as f:
                    return "Finished " in f.read()
            except OSError:
                return False

        wait_until(lambda: progress() or client.poll() is not None, "the next unit in progress", WAIT_S)
        if ended_early():
            return 1
        core_pids = processes_running(os.path.join(state, CORE_FILE))
        check(len(core_pids) == 1, "one core runs (%s)" % core_pids)
        check(len(semaphores_of(client.pid)) == 2, "the client's two semaphores are in /dev/shm")

        os.kill(client.pid, signal.SIGTERM)
        status = client.wait(timeout=WAIT_S)
        # What systemd does once the main process has gone: whatever is left is killed.
        left = [pid for pid in processes_running(os.path.join(state, CORE_FILE)) if pid in core_pids]
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        check(status == 0, "the client ended with status %d" % status)
        check(left == [], "no core was left when the client ended")
        with open(core_log, errors="replace") as f:
            core_text = f.read()
        check("Stopped by signal 2; exiting." in core_text, "the core was stopped by signal 2")
        check("Writing local files (checkpoint at step" in core_text.split("Stopped by signal")[0]
              .rsplit("Finished ", 1)[-1], "the core wrote its checkpoint when stopped")
        check(os.path.getsize(os.path.join(state, "work", "current.xyz")) > 0, "the checkpoint file is there")
        check(log().rstrip().endswith(SHUTDOWN_LINE), "the client's log ends with the shutdown line")
        check(semaphores_of(client.pid) == [], "the client removed its semaphores")
        print("service_run: the state directory holds " + " ".join(sorted(os.listdir(state))))
        outside = [name for name in os.listdir("/dev/shm")
                   if os.stat(os.path.join("/dev/shm", name)).st_uid == uid]
        check(outside == [], "nothing of the service's uid is left in /dev/shm")
        with open(os.path.join(work, "console.txt"), errors="replace") as f:
            for line in f:
                if line.startswith("service_run:"):
                    print(line.rstrip())
        client = None
    finally:
        if client is not None:
            terminate(client)
        server.stop()
        subprocess.run(["rm", "-rf", work])
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())

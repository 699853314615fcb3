"""Runs the textfile timer's service under the real systemd while the client's user attacks it: a
process of that user swaps every file it owns in the service's reach (the client's directory, the
runtime directories under /run, its private /tmp) for a symbolic link to a file that only root may
read, over and over, while the service's steps run. Nothing of that file may reach a place that
others can read: the textfile directory and the report.

    python3 textfile_attack.py <runs>

Runs inside the booted system as root, with the package installed, the client stopped and
/var/lib/prometheus/node-exporter present. Prints each finding; exits 0 when nothing leaked.
"""

import os
import pwd
import secrets
import signal
import stat
import subprocess
import sys

SERVICE = "qwk-status-textfile.service"
TEXTFILE_DIR = "/var/lib/prometheus/node-exporter"
# Where the client's user owns files that a step of the service may read.
ATTACKED_TREES = ["/var/lib/quillwork", "/run", "/tmp", "/var/tmp"]
# A start of the service that takes longer than this has hung.
START_LIMIT_S = 150


def attack(uid, gid, target):
    """The attacker's loop, as the client's user: every regular file it owns becomes a link to
    target, by rename, so that the swap is atomic."""
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
    while True:
        for tree in ATTACKED_TREES:
            for top, dirs, files in os.walk(tree):
                for name in files:
                    path = os.path.join(top, name)
                    try:
                        st = os.lstat(path)
                        if st.st_uid != uid or not stat.S_ISREG(st.st_mode):
                            continue
                        link = os.path.join(top, ".swap-%d" % os.getpid())
                        os.symlink(target, link)
                        os.rename(link, path)
                    except OSError:
                        pass


def leaked(marker):
    """Files under the textfile directory that carry the marker."""
    found = []
    for name in os.listdir(TEXTFILE_DIR):
        path = os.path.join(TEXTFILE_DIR, name)
        try:
            with open(path, "rb") as f:
                if marker in f.read(1 << 20):
                    found.append("%s (mode %o)" % (path, os.stat(path).st_mode & 0o7777))
        except OSError:
            pass
    return found


def main():
    runs = int(sys.argv[1])
    user = pwd.getpwnam("quillwork")
    marker = ("root-only-%s" % secrets.token_hex(8)).encode()
    secret_dir = "/root/qwk-attack"
    os.makedirs(secret_dir, mode=0o700, exist_ok=True)
    secret = os.path.join(secret_dir, "secret")
    with open(os.open(secret, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
        f.write(marker + b"\n")
    attacker = os.fork()
    if attacker == 0:
        try:
            attack(user.pw_uid, user.pw_gid, secret)
        finally:
            os._exit(1)
    failures = []
    try:
        for run in range(runs):
            started = subprocess.run(["systemctl", "start", SERVICE], capture_output=True, text=True,
                                     timeout=START_LIMIT_S)
            found = leaked(marker)
            if found:
                failures.append("run %d: the root-only file reached %s" % (run + 1, ", ".join(found)))
                break
            if run == 0:
                print("textfile attack: first run ended %s" % (
                    "well" if started.returncode == 0 else "with status %d" % started.returncode))
    except subprocess.TimeoutExpired:
        failures.append("a start of %s hung" % SERVICE)
    finally:
        os.kill(attacker, signal.SIGKILL)
        os.waitpid(attacker, 0)
        os.unlink(secret)
        os.rmdir(secret_dir)
    for failure in failures:
        print("textfile attack: FAILED: %s" % failure)
    if not failures:
        print("textfile attack: %d runs under attack, nothing of the root-only file reached %s" % (
            runs, TEXTFILE_DIR))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

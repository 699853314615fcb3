"""quillwork-configure as an administrator meets it, inside the booted system with the package
installed, as root:

    python3 configure_session.py inject
        On a terminal of its own, with the dialogue replaced for the run by a probe that pushes
        bytes into its standard input's terminal (TIOCSTI) as the service user: not one byte may
        reach the terminal's input, where the administrator's shell would read it.

    python3 configure_session.py interrupt <signal>...
        With the service running, each signal (INT for Ctrl-C, HUP for a lost terminal, TERM) goes
        to the command's process group while the dialogue waits at its first question: the
        command must end, say that it starts the service again, and leave the service running,
        no dialogue behind and client.cfg as it was.

Prints each finding; exits 0 when all hold.
"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
import tty

COMMAND = "/usr/sbin/quillwork-configure"
DIALOGUE = "/usr/libexec/quillwork/qwk-configure"
STATE_DIR = "/var/lib/quillwork"
UNIT = "quillwork.service"
# What the probe tries to push into the terminal: a command the shell would run.
INJECTED = b"touch /injected\n"
# Where the probe, as the service user, writes what the kernel answered.
PROBE_RESULT = os.path.join(STATE_DIR, "tiocsti-probe.txt")
PROBE = r'''#!/usr/bin/python3
import fcntl, sys, termios
result = "pushed"
try:
    for byte in %r:
        fcntl.ioctl(0, termios.TIOCSTI, bytes([byte]))
except OSError as e:
    result = "refused: " + e.strerror
with open(%r, "w") as f:
    f.write(result + "\n")
sys.exit(1)
''' % (INJECTED, PROBE_RESULT)
# The dialogue's first question, with or without a current user name.
FIRST_QUESTION = re.compile(rb"User [Nn]ame(\?| \[)")
# Upper bound of every wait; only a broken command reaches it.
WAIT_S = 120


def say(text):
    print("configure session: %s" % text, flush=True)


def check_injection():
    kept = DIALOGUE + ".kept"
    shutil.copy2(DIALOGUE, kept)
    try:
        with open(DIALOGUE, "w") as f:
            f.write(PROBE)
        os.chmod(DIALOGUE, 0o755)
        if os.path.exists(PROBE_RESULT):
            os.unlink(PROBE_RESULT)
        master, slave = pty.openpty()
        # Raw, so that whatever the probe pushed is readable at once, a whole line or not.
        tty.setraw(slave)
        report_read, report_write = os.pipe()
        shell = os.fork()
        if shell == 0:
            # The administrator's shell: a session whose controlling terminal is the pty; it runs
            # the command, then reads what waits in the terminal's input, as its next command.
            os.close(master)
            os.close(report_read)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            command = os.fork()
            if command == 0:
                os.execv(COMMAND, [COMMAND])
            _, status = os.waitpid(command, 0)
            os.set_blocking(0, False)
            try:
                pending = os.read(0, 4096)
            except BlockingIOError:
                pending = b""
            os.write(report_write, b"%d\n" % os.waitstatus_to_exitcode(status) + pending)
            os._exit(0)
        os.close(report_write)
        os.close(slave)
        printed = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            printed += chunk
        os.waitpid(shell, 0)
        with os.fdopen(report_read, "rb") as f:
            status, _, pending = f.read().partition(b"\n")
        os.close(master)
    finally:
        os.replace(kept, DIALOGUE)
    try:
        with open(PROBE_RESULT) as f:
            probe = f.read().strip()
        os.unlink(PROBE_RESULT)
    except FileNotFoundError:
        probe = "never ran"
    say("the probe ran as the service user: %s; the command ended with status %s" % (
        probe, status.decode()))
    if probe == "never ran":
        return ["the probe did not run: %r" % printed.decode(errors="replace")]
    if pending:
        return ["%r reached the administrator's terminal" % pending]
    say("nothing reached the administrator's terminal")
    return []


def service_active():
    return subprocess.run(["systemctl", "--quiet", "is-active", UNIT]).returncode == 0


def dialogues_left():
    found = subprocess.run(["pgrep", "-u", "quillwork", "-f", DIALOGUE], capture_output=True, text=True)
    return found.stdout.split()


def client_started():
    """The service's client has written its banner: it handles a stop from here on."""
    pid = subprocess.run(["systemctl", "show", "-P", "MainPID", UNIT], capture_output=True,
                         text=True).stdout.strip()
    if pid in ("", "0"):
        return False
    lines = subprocess.run(["journalctl", "_PID=" + pid, "--no-pager", "-o", "cat"], capture_output=True,
                           text=True).stdout
    return "Quillwork Client Version" in lines


def default_dispositions():
    for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


def check_interrupt(name):
    number = getattr(signal, "SIG" + name)
    config = os.path.join(STATE_DIR, "client.cfg")
    with open(config, "rb") as f:
        before = f.read()
    deadline = time.monotonic() + WAIT_S
    while not client_started() and time.monotonic() < deadline:
        time.sleep(0.2)
    if not client_started():
        return ["the service's client does not run before the SIG%s case" % name]
    reader, writer = os.pipe()
    # Standard input stays open and silent: the dialogue waits at its first question.
    # A shell cannot trap a signal that was ignored when it started, and a run of this test from a
    # background job inherits SIGINT ignored: the command starts with the default dispositions that a
    # terminal session gives it.
    command = subprocess.Popen([COMMAND], stdin=reader, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True, preexec_fn=default_dispositions)
    os.close(reader)
    output = b""
    deadline = time.monotonic() + WAIT_S
    while FIRST_QUESTION.search(output) is None and time.monotonic() < deadline:
        if select.select([command.stdout], [], [], 1)[0]:
            chunk = os.read(command.stdout.fileno(), 4096)
            if not chunk:
                break
            output += chunk
    failures = []
    if FIRST_QUESTION.search(output) is None:
        failures.append("no first question: %r" % output.decode(errors="replace"))
    os.killpg(command.pid, number)
    try:
        rest, _ = command.communicate(timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        command.kill()
        rest, _ = command.communicate()
        failures.append("the command did not end after SIG%s" % name)
    os.close(writer)
    output = (output + rest).decode(errors="replace")
    if "Starting %s" % UNIT not in output:
        failures.append("it did not say that it starts the service: %r" % output)
    if not service_active():
        failures.append("the service was left stopped")
    left = dialogues_left()
    if left:
        failures.append("a dialogue is left: %s" % " ".join(left))
        for pid in left:
            os.kill(int(pid), signal.SIGKILL)
    with open(config, "rb") as f:
        if f.read() != before:
            failures.append("client.cfg changed")
    if not failures:
        say("SIG%s at the first question: status %d, \"Starting %s ...\", the service runs, "
            "client.cfg unchanged" % (name, command.returncode, UNIT))
    return failures


def main():
    if sys.argv[1] == "inject":
        failures = check_injection()
    else:
        failures = []
        for name in sys.argv[2:]:
            failures += check_interrupt(name)
    for failure in failures:
        say("FAILED: %s" % failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

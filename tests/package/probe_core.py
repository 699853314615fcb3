#!/usr/bin/python3 -IS
"""Stands in for the core inside the service and reports, on its standard output (the service's
journal), every directory that it can write, as the core, from inside the service: it tries to make
a file in each directory it can list, and in a few named ones. Then it ends as a core that was told
to stop (102), so that the client ends too. It runs nothing else, so that it works under the
confinement of a core as well; it leaves marks in /tmp, /var/tmp and /dev/mqueue, whose privacy is
checked from outside."""

import os
import sys

# Never walked: kernel interfaces.
SKIPPED = ("/proc", "/sys")
# Where the walk also starts: what a confined core may read, and the other top directories.
WALK_ROOTS = ["/usr", "/etc", "/var", "/dev", "/run", "/tmp", "/opt", "/home", "/root", "/srv"]
# Named in the report whatever the walk found.
NAMED = ["/dev/shm", "/tmp", "/var/tmp", "/dev/mqueue", "/run", "/run/lock", "/var/lib"]
# A core stopped on request ends with this; the client then ends in order.
STOPPED = 102


def say(text):
    os.write(1, ("core probe: %s\n" % text).encode())


def can_write(directory):
    path = os.path.join(directory, ".qwk-probe-%d" % os.getpid())
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    except OSError:
        return False
    os.unlink(path)
    return True


def main():
    state_dir = os.getcwd()
    say("start (uid %d, in %s)" % (os.getuid(), state_dir))
    # A confined core cannot list "/": the walk also starts from the places it may read.
    seen = set()
    for root in ["/"] + WALK_ROOTS + [state_dir, os.path.join(state_dir, "work")]:
        for top, dirs, _ in os.walk(root, onerror=lambda error: None):
            dirs[:] = [d for d in dirs if os.path.join(top, d) not in SKIPPED
                       and not os.path.islink(os.path.join(top, d))]
            if top in seen:
                dirs[:] = []
                continue
            seen.add(top)
            if can_write(top):
                say("writable %s" % top)
    say("walked %d directories" % len(seen))
    for directory in [state_dir, os.path.join(state_dir, "work")] + NAMED:
        say("%s %s" % ("can write" if can_write(directory) else "cannot write", directory))
    for directory in ("/tmp", "/var/tmp", "/dev/mqueue"):
        try:
            os.close(os.open(os.path.join(directory, "qwk-probe-private"), os.O_WRONLY | os.O_CREAT, 0o600))
        except OSError:
            pass
    say("done")
    return STOPPED


if __name__ == "__main__":
    sys.exit(main())

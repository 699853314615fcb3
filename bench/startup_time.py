#!/usr/bin/env python3
"""Start-up time of the client to its first request: listens on a loopback port, starts qwk3 with
that port as both of its servers, and measures from just before the start to the moment the first
connection is accepted. Runs the given client builds interleaved and prints one line per build,
"<label> <runs> <median-s> <min-s>". Not a test: it asserts nothing.

    startup_time.py RUNS LABEL=QWK3_PATH [LABEL=QWK3_PATH ...]
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# Longest wait for the first connection of one run, in seconds.
ACCEPT_TIMEOUT_S = 20


def one_run(qwk3):
    work = tempfile.mkdtemp(prefix="qwk-bench-start.")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    client = None
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        listener.settimeout(ACCEPT_TIMEOUT_S)
        port = listener.getsockname()[1]
        with open(os.path.join(work, "client.cfg"), "w") as cfg:
            cfg.write("[settings]\nusername=bench\nteam=0\nasknet=no\nmachineid=1\n\n"
                      "[servers]\nprimary=127.0.0.1:%d\nsecondary=127.0.0.1:%d\n" % (port, port))
        env = dict(os.environ, QWK_REGISTRY_DIR=os.path.join(work, "registry"))
        start = time.monotonic()
        client = subprocess.Popen([qwk3, "-local"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        connection, _ = listener.accept()
        elapsed = time.monotonic() - start
        connection.close()
        return elapsed
    finally:
        listener.close()
        if client is not None:
            client.kill()
            client.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    runs = int(sys.argv[1])
    builds = [arg.split("=", 1) for arg in sys.argv[2:]]
    times = {label: [] for label, _ in builds}
    for i in range(runs):
        order = builds if i % 2 == 0 else list(reversed(builds))
        for label, qwk3 in order:
            times[label].append(one_run(qwk3))
    for label, _ in builds:
        t = times[label]
        print("%s %d %.6f %.6f" % (label, len(t), statistics.median(t), min(t)))


if __name__ == "__main__":
    main()

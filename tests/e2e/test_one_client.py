"""One client per directory: a second qwk3 started beside a running one touches nothing and says who
runs; a killed client never blocks the next start; clients in two directories run side by side."""

import os
import signal
import subprocess
import unittest

from e2e_harness import (CLIENT_BIN, STATUS_BIN, Client, E2ETestCase, WAIT_LIMIT_S, as_user,
                         chown_tree, directory_snapshot, unused_uid, wait_until)

# Every mode that gets past the command line, with and without -local (without it the registry,
# empty here, sends the client to the current directory).
SECOND_CLIENT_ARGUMENTS = [
    ["-local"],
    [],
    ["-local", "-config"],
    ["-local", "-queueinfo"],
    ["-queueinfo"],
    ["-local", "-delete", "0"],
    ["-local", "-send", "all"],
    ["-local", "-send", "1"],
    ["-local", "-verbosity", "9", "-pause", "-service"],
]
# A refused second client ends at once; one that ran on would be stopped after this long.
SECOND_CLIENT_LIMIT_S = 20.0
# The exit status of a refused client.
ALREADY_RUNNING_STATUS = 1
# Exit status of a start-up that cannot go on.
FATAL_STATUS = 255
# What a client says when it could lock only its queue file.
QUEUE_LOCK_WARNING = ("Warning: could not lock qwk3.lock (permission denied); locking queue.dat "
                      "instead, which is saved in place from now on.")


def freeze(pids, sig):
    for pid in pids:
        os.kill(pid, sig)


class OneClientPerDirectoryTest(E2ETestCase):
    def run_second(self, client, arguments, wrapper=()):
        """qwk3 with the arguments in the client's directory, run through wrapper (as another user,
        say); (exit status, console text)."""
        process = subprocess.Popen(list(wrapper) + [CLIENT_BIN] + arguments, cwd=client.dir, env=client.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        try:
            out, _ = process.communicate(timeout=SECOND_CLIENT_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            out, _ = process.communicate()
            return None, out.decode(errors="replace")
        return process.returncode, out.decode(errors="replace")

    def start_long_unit(self, client):
        client.start()
        client.wait_core_running()
        wait_until(lambda: "Working on Unit" in client.log(), "the first unit's start")

    def test_second_client_refused_while_first_runs_then_accepted_after_kill(self):
        self.server.control({"cmd": "set", "unit": {"run_ms": 120000}})
        self.start_long_unit(self.client)
        first = self.client.process.pid
        # Frozen, the first client and its core write nothing, so every byte that changes below
        # would be the second client's doing.
        frozen = [first] + self.client.core_pids()
        freeze(frozen, signal.SIGSTOP)
        try:
            before = directory_snapshot(self.client.dir)
            # The lock's descriptor is closed on exec: the core never holds the lock file open.
            lock_path = os.path.realpath(self.client.path("qwk3.lock"))
            self.assertTrue(frozen[1:])
            for core in frozen[1:]:
                fds = os.listdir("/proc/%d/fd" % core)
                links = [os.readlink("/proc/%d/fd/%s" % (core, fd)) for fd in fds]
                self.assertNotIn(lock_path, links)
            self.assertIn(lock_path, [os.readlink("/proc/%d/fd/%s" % (first, fd))
                                      for fd in os.listdir("/proc/%d/fd" % first)])
            self.assertIn("queue.dat", before)
            self.assertIn("QWKlog.txt", before)
            for arguments in SECOND_CLIENT_ARGUMENTS:
                with self.subTest(arguments=arguments):
                    status, console = self.run_second(self.client, arguments)
                    self.assertEqual(status, ALREADY_RUNNING_STATUS, console)
                    refusals = [line for line in console.splitlines()
                                if "already running in this directory" in line]
                    self.assertEqual(len(refusals), 1, console)
                    self.assertIn("process %d" % first, refusals[0])
                    self.assertIn("qwk-status", refusals[0])
                    self.assertEqual(directory_snapshot(self.client.dir), before,
                                     "the second client changed files")
            self.assertEqual(before["qwk3.lock"].decode().strip(), str(first))
            # A bad command line and -license end before the lock, as they always did.
            for arguments, expected in ((["-local", "-license"], "Quillwork Client Licence Agreement"),
                                        (["-local", "-bogus"], "Bad argument: -bogus")):
                with self.subTest(arguments=arguments):
                    status, console = self.run_second(self.client, arguments)
                    self.assertEqual(status, 0, console)
                    self.assertIn(expected, console)
                    self.assertNotIn("already running", console)
                    self.assertEqual(directory_snapshot(self.client.dir), before)
        finally:
            freeze(frozen, signal.SIGCONT)

        # The kernel drops the lock with the killed process: the next client starts normally.
        self.client.process.send_signal(signal.SIGKILL)
        self.client.process.wait()
        self.client.kill_leftover_cores()
        starts = self.client.log().count("Working on Unit")
        self.client.start()
        self.client.wait_core_running()
        wait_until(lambda: self.client.log().count("Working on Unit") > starts or not self.client.running(),
                   "the unit resumed by the next client")
        self.assertTrue(self.client.running(), self.tail())
        self.assertNotIn("already running", self.client.console())
        with open(self.client.path("qwk3.lock")) as f:
            self.assertEqual(f.read().strip(), str(self.client.process.pid))

    def test_directory_without_room_for_the_lock_file_is_guarded_by_the_queue_file(self):
        # The client's user may write the directory's files but not create new ones there (root
        # would pass every permission check, hence another user).
        if os.getuid() != 0:
            self.skipTest("running the client as another user needs root")
        uid = unused_uid()
        self.server.control({"cmd": "set", "unit": {"run_ms": 120000}})
        self.assert_clean_shutdown(self.client.run_to_end("-queueinfo"))
        os.unlink(self.client.path("qwk3.lock"))
        os.chmod(self.root, 0o711)
        for directory in (self.client.registry, os.path.join(self.root, "xdg")):
            os.makedirs(directory, exist_ok=True)
        for directory in (self.client.dir, self.client.registry, os.path.join(self.root, "xdg")):
            chown_tree(directory, uid)
        os.chown(self.client.dir, 0, 0)
        os.chmod(self.client.dir, 0o755)
        queue_inode = os.stat(self.client.path("queue.dat")).st_ino

        self.client.start(wrapper=as_user(uid))
        self.client.wait_core_running()
        wait_until(lambda: "Working on Unit" in self.client.log(), "the first unit's start")
        # A second client finds the queue file locked and leaves.
        status, console = self.run_second(self.client, ["-local"], as_user(uid))
        self.assertEqual(status, ALREADY_RUNNING_STATUS, console)
        self.assertIn("Another client is already running in this directory", console)
        self.assertIn(QUEUE_LOCK_WARNING, self.client.console())
        # The queue was saved (the unit fetched, its slot marked) without replacing the locked file.
        self.assertEqual(os.stat(self.client.path("queue.dat")).st_ino, queue_inode)
        self.assertFalse(os.path.exists(self.client.path("qwk3.lock")))
        report = subprocess.run([STATUS_BIN, self.client.dir], capture_output=True, text=True)
        self.assertIn("running (process id not visible here)", report.stdout)
        self.client.stop()

        # Where neither file can be locked, the client does not start and says why.
        os.rename(self.client.path("queue.dat"), os.path.join(self.root, "queue.dat"))
        status, console = self.run_second(self.client, ["-local"], as_user(uid))
        self.assertEqual(status, FATAL_STATUS, console)
        self.assertIn("Fatal: could not lock qwk3.lock: permission denied, and queue.dat could not be "
                      "locked either: ", console)
        self.assertEqual(self.server.entries("work")[1:], [], "the refused client fetched nothing")

    def test_two_directories_side_by_side(self):
        other = Client(self.root, self.server, name="other")
        with open(other.path("client.cfg")) as f:
            config = f.read()
        with open(other.path("client.cfg"), "w") as f:
            f.write(config.replace("machineid=1", "machineid=2"))
        try:
            self.client.start()
            other.start()
            wait_until(lambda: self.client.completed_units() >= 2 and other.completed_units() >= 2
                       or not self.client.running() or not other.running(),
                       "two units accepted from each client", WAIT_LIMIT_S)
            self.assertTrue(self.client.running(), self.tail())
            self.assertTrue(other.running(), other.log()[-2000:])
            self.assertGreaterEqual(self.client.completed_units(), 2)
            self.assertGreaterEqual(other.completed_units(), 2)
        finally:
            self.assertEqual(other.stop(), [])
        self.assert_no_request_errors()


if __name__ == "__main__":
    unittest.main()

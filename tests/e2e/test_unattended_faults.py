"""Faults an unattended client meets on its own machine, one row each: what is set up, and what the
console must then show. The client says in plain words what went wrong and, where it can, goes on.

Cores that hang (with or without honouring the interrupt) are covered by test_hung_core.py and
test_deadline.py; semaphores and temporary files left by killed processes by
test_stale_leftovers.py. They are not repeated here."""

import os
import errno
import re
import shutil
import signal
import socket
import struct
import time
import unittest

from e2e_harness import (QUEUE_FILE_SIZE, SHUTDOWN_LINE, E2ETestCase, as_user, chown_tree,
                         enter_private_mounts, mount_tmpfs, unmount, unused_uid, wait_until)

# The name a damaged queue file is kept under.
DAMAGED_NAME = re.compile(r"^queue\.dat\.damaged-\d{8}-\d{6}(-\d+)?$")
# A version word of an older queue layout; such a file is far longer than the bytes written.
OLD_LAYOUT_VERSION = 200
# How long a SIGTERMed client may take to end while an exchange hangs.
SIGTERM_LIMIT_S = 10.0
# Exit status of a start-up that cannot go on.
FATAL_EXIT = 255
# The client directory's own small file system: room for the core, a unit and the space probe.
CLIENT_FS_OPTIONS = b"size=8m"
# Bytes written at a time while filling that file system.
FILL_CHUNK = 64 * 1024


def cut_queue(data):
    return data[:3000]


def zero_queue(data):
    return bytes(len(data))


def old_short_queue(data):
    return struct.pack("<I", OLD_LAYOUT_VERSION) + bytes(96)


# (name, how the queue file written by a first run is damaged, the reason the console names)
DAMAGED_QUEUES = [
    ("cut to 3000 bytes", cut_queue, "it is too short (3000 bytes)"),
    ("all zero bytes", zero_queue, "it holds only zero bytes"),
    ("old layout too short to convert", old_short_queue, "it could not be converted"),
]


class UnattendedFaultsTest(E2ETestCase):
    def console_until(self, text, limit=60.0, read=None):
        read = read or self.client.console
        try:
            wait_until(lambda: text in read() or not self.client.running(),
                       "%r on the console" % text, limit)
        except AssertionError as error:
            raise AssertionError("%s; console tail:\n%s" % (error, read()[-3000:]))
        console = read()
        self.assertIn(text, console, console[-3000:])
        return console

    def test_damaged_queue_is_kept_and_a_new_one_used(self):
        self.assert_clean_shutdown(self.client.run_to_end("-queueinfo"))
        with open(self.client.path("queue.dat"), "rb") as f:
            good = f.read()
        self.assertEqual(len(good), QUEUE_FILE_SIZE)
        for name, damage, reason in DAMAGED_QUEUES:
            with self.subTest(name):
                for entry in os.listdir(self.client.dir):
                    if DAMAGED_NAME.match(entry):
                        os.unlink(self.client.path(entry))
                damaged = damage(good)
                with open(self.client.path("queue.dat"), "wb") as f:
                    f.write(damaged)
                replies = len(self.server.work_replies())
                self.client.start()
                console = self.console_until("Kept the damaged work queue (%s) as queue.dat.damaged-"
                                             % reason)
                kept = [e for e in os.listdir(self.client.dir) if DAMAGED_NAME.match(e)]
                self.assertEqual(len(kept), 1, os.listdir(self.client.dir))
                self.assertIn(kept[0], console)
                with open(self.client.path(kept[0]), "rb") as f:
                    self.assertEqual(f.read(), damaged, "the damaged file is kept as it was")
                # The client goes on to work with a new queue.
                self.wait_work_replies(replies + 1)
                self.client.stop()
                self.assertEqual(len(self.client.queue()[1]), 10)

    def test_directory_in_place_of_the_queue_is_fatal(self):
        os.mkdir(self.client.path("queue.dat"))
        status = self.client.run_to_end()
        console = self.client.console()
        self.assertEqual(status, FATAL_EXIT, console[-3000:])
        self.assertIn("Fatal: could not save the work queue queue.dat: a directory is in the way",
                      console)
        self.assertEqual(self.server.work_replies(), [])

    def other_user(self):
        """A user id the machine does not know, owning the client's registry and configuration
        directories (the client directory stays as it is); skips the test unless run as root."""
        if os.getuid() != 0:
            self.skipTest("running the client as another user needs root")
        uid = unused_uid()
        os.chmod(self.root, 0o711)
        for directory in (self.client.registry, os.path.join(self.root, "xdg")):
            os.makedirs(directory, exist_ok=True)
            chown_tree(directory, uid)
        return uid

    def test_work_directory_it_cannot_write_fetches_no_unit(self):
        uid = self.other_user()
        chown_tree(self.client.dir, uid)
        os.mkdir(self.client.path("work"), 0o755)  # root's, so the client's user cannot write it
        self.client.start(wrapper=as_user(uid))
        self.console_until("- The work directory work/ cannot take a new unit (permission denied)")
        self.assertTrue(self.client.running(), self.client.console()[-3000:])
        self.client.stop()
        self.assertEqual(self.server.entries("work"), [], "no unit was asked for")

    def test_directory_it_cannot_work_in_ends_before_any_exchange(self):
        # The client's user may not create files in its directory, and client.cfg there stays root's,
        # with no user ID stored: start-up used to ask the servers for one and retry for minutes. Now
        # it ends at once, and the server never hears from it.
        uid = self.other_user()
        with open(self.client.path("client.cfg")) as f:
            configured = f.read()
        servers_only = configured[configured.index("[servers]"):]
        self.assert_clean_shutdown(self.client.run_to_end("-queueinfo"))  # queue.dat and work/, root's
        for name in os.listdir(self.client.dir):
            if name.startswith("QWKlog") or name == "qwk3.lock":
                os.unlink(self.client.path(name))
        directory_fatal = "Fatal: cannot work in the directory %s: permission denied" % self.client.dir
        no_log = ("No log file could be opened (neither QWKlog.txt nor QWKlog2.txt): permission denied. "
                  "Messages go to the console only.")
        # (what, the client.cfg the client finds, whether queue.dat is the user's, lines the console shows)
        cases = [
            ("a configuration without an ID", configured, True, [no_log, directory_fatal]),
            ("no settings, so a first-run dialogue would come", servers_only, True, [no_log, directory_fatal]),
            # Without a file it may lock, start-up ends even earlier, at the lock.
            ("nothing the user may write", configured, False, ["Fatal: could not lock qwk3.lock"]),
        ]
        for what, config, queue_is_users, lines in cases:
            with self.subTest(what):
                with open(self.client.path("client.cfg"), "w") as f:
                    f.write(config)
                os.chown(self.client.path("queue.dat"), uid if queue_is_users else 0, 0)
                heard = len(self.server.journal())
                self.client.start(wrapper=as_user(uid))
                status = self.client.wait_exit()
                console = self.client.console()
                self.assertEqual(status, FATAL_EXIT, console[-3000:])
                for line in lines:
                    self.assertIn(line, console)
                self.assertEqual(len(self.server.journal()), heard, "the server heard nothing")
        # Where client.cfg and queue.dat can be rewritten in place (and work/ is the user's), the same
        # directory is one the client can work in: it goes on to ask for work.
        with open(self.client.path("client.cfg"), "w") as f:
            f.write(configured)
        for name in ("client.cfg", "queue.dat", "work"):
            os.chown(self.client.path(name), uid, uid)
        self.client.start(wrapper=as_user(uid))
        self.wait_work_replies(1)
        self.assertNotIn("cannot work in the directory", self.client.console())
        self.client.stop()

    def test_full_disk_stops_fetching_until_space_is_freed(self):
        why = enter_private_mounts()
        if why:
            self.skipTest(why)
        kept = os.path.join(self.root, "client-files")
        shutil.copytree(self.client.dir, kept)
        why = mount_tmpfs(self.client.dir, CLIENT_FS_OPTIONS)
        if why:
            self.skipTest(why)
        try:
            shutil.copytree(kept, self.client.dir, dirs_exist_ok=True)
            self.assert_clean_shutdown(self.client.run_to_end("-queueinfo"))
            filler = self.client.path("filler")
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(bytes(FILL_CHUNK))
                except OSError as error:
                    self.assertEqual(error.errno, errno.ENOSPC)
            # The console goes to a file outside the full file system.
            console_path = os.path.join(self.root, "console-full-disk.txt")

            def read():
                with open(console_path, errors="replace") as f:
                    return f.read()

            with open(console_path, "wb") as console:
                self.client.start(console=console)
            self.console_until("- The work directory work/ cannot take a new unit (disk full). "
                               "Waiting before retry", read=read)
            self.assertEqual(self.server.entries("work"), [], "no unit is fetched on a full disk")
            self.assertNotIn("Getwork", read())
            os.unlink(filler)
            self.wait_work_replies(1)
            self.wait_accepted(1)
            self.client.stop()
        finally:
            self.client.stop()
            unmount(self.client.dir)

    def test_sigterm_ends_a_client_whose_server_never_answers(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        port = listener.getsockname()[1]
        with open(self.client.path("client.cfg"), "w") as f:
            f.write("[settings]\nusername=e2e-tester\nteam=7\nasknet=no\nmachineid=1\n\n"
                    "[servers]\nprimary=127.0.0.1:%d\nsecondary=127.0.0.1:%d\n" % (port, port))
        self.client.start()
        listener.settimeout(60.0)
        connection, _ = listener.accept()
        self.addCleanup(connection.close)
        time.sleep(1.0)  # the client is now waiting on the reply that never comes
        self.assertTrue(self.client.running(), self.client.console()[-3000:])
        os.kill(self.client.process.pid, signal.SIGTERM)
        status = self.client.wait_exit(SIGTERM_LIMIT_S)
        console = self.client.console()
        self.assertEqual(status, 0, console[-3000:])
        self.assertTrue(console.rstrip().endswith(SHUTDOWN_LINE), console[-3000:])


if __name__ == "__main__":
    unittest.main()

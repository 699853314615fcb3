"""At start-up the client removes what killed processes of its user left behind: their named
semaphores and the temporary files of saves they did not finish."""

import ctypes
import ctypes.util
import os
import re
import unittest

from e2e_harness import E2ETestCase

# No process can have this id: it lies beyond the largest the system hands out.
GONE_PID = 0x7FFFFF3A
SEMAPHORE_SUFFIXES = ("-SIGTERM", "-SIGINT")
O_CREAT, O_EXCL = 0o100, 0o200


def semaphore_file(pid, suffix):
    """Where the C library keeps the named semaphore "/<16 hex digits of pid><suffix>"."""
    return "/dev/shm/sem.%016X%s" % (pid, suffix)


def create_semaphore(pid, suffix):
    libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_close.argtypes = [ctypes.c_void_p]
    name = ("/%016X%s" % (pid, suffix)).encode()
    handle = libc.sem_open(name, O_CREAT | O_EXCL, ctypes.c_uint(0o600), ctypes.c_uint(0))
    if not handle:
        raise OSError(ctypes.get_errno(), "sem_open(%s) failed" % name.decode())
    libc.sem_close(handle)
    return semaphore_file(pid, suffix)


class StaleLeftoversTest(E2ETestCase):
    def tearDown(self):
        for pid in (GONE_PID, os.getpid()):
            for suffix in SEMAPHORE_SUFFIXES:
                try:
                    os.unlink(semaphore_file(pid, suffix))
                except FileNotFoundError:
                    pass
        super().tearDown()

    def test_start_up_removes_the_leftovers_of_ended_processes(self):
        self.assert_clean_shutdown(self.client.run_to_end("-queueinfo"))
        registry_key = os.path.join(self.client.registry, "user", "Software", "Tessavar", "Quillwork")
        os.makedirs(registry_key, exist_ok=True)
        stale_files = [self.client.path("queue.dat.%d.tmp" % GONE_PID),
                       self.client.path("client.cfg.%d.tmp" % GONE_PID),
                       os.path.join(registry_key, "UserID.%d.tmp" % GONE_PID)]
        # A save in progress in a running process, and files that are no save's.
        kept_files = [self.client.path("queue.dat.%d.tmp" % os.getpid()),
                      self.client.path("notes.%d.tmp" % GONE_PID),
                      self.client.path("work", "queue.dat.%d.tmp" % GONE_PID)]
        for path in stale_files + kept_files:
            with open(path, "w") as f:
                f.write("half a save")
        stale_semaphores = [create_semaphore(GONE_PID, suffix) for suffix in SEMAPHORE_SUFFIXES]
        live_semaphores = [create_semaphore(os.getpid(), suffix) for suffix in SEMAPHORE_SUFFIXES]

        before = len(self.client.log())
        self.assert_clean_shutdown(self.client.run_to_end("-queueinfo", "-verbosity", "6"))
        log = self.client.log()[before:]

        for path in stale_files + stale_semaphores:
            self.assertFalse(os.path.exists(path), path)
        for path in kept_files + live_semaphores:
            self.assertTrue(os.path.exists(path), path)
        # Other users' tests share the semaphores' directory, so that count is at least ours.
        removed = re.search(r"Stale signal semaphores of ended processes removed: (\d+)\n", log)
        self.assertIsNotNone(removed, log)
        self.assertIn("Temporary files of unfinished saves removed: 3\n", log)


if __name__ == "__main__":
    unittest.main()

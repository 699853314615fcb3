"""A kernel that lacks a piece of the core's confinement, forced through the test seam, still
returns units, and the log says what is missing and why."""

import unittest

from e2e_harness import E2ETestCase

# One forced failure of each Landlock call and Debian 12's ABI, each with what the log says (the
# whole matrix of calls, errors and ABIs runs against the hostile core in the confinement tests).
DEGRADED_RUNS = [
    ("fail=create:ENOSYS", "Core confinement missing: files, network, abstract sockets, signals "
                           "(landlock_create_ruleset: ENOSYS)"),
    ("fail=add:EOPNOTSUPP", "Core confinement missing: files, network, abstract sockets, signals "
                            "(landlock_add_rule: EOPNOTSUPP)"),
    # A failure in the core's own process: the start-up probe cannot see it; each start says so.
    ("fail=restrict:EPERM", "- The core runs without landlock (EPERM)"),
    ("abi=2", "Core confinement missing: network, abstract sockets, signals (Landlock 2; they need 4)"),
]


class ConfinementKernelsTest(E2ETestCase):
    def test_a_kernel_without_a_piece_still_returns_units(self):
        for number, (seam, line) in enumerate(DEGRADED_RUNS):
            with self.subTest(seam=seam):
                if number > 0:
                    self.client = type(self.client)(self.root, self.server, "client-%d" % number)
                self.client.env["QWK_TEST_CONFINE"] = seam
                self.client.start()
                self.wait_accepted(number + 1)
                self.client.stop()
                log = self.client.log()
                self.assertIn(line, log)
                self.assertIn("CoreStatus = 64 (100)", log)



if __name__ == "__main__":
    unittest.main()

"""Several units fetched, computed, returned and accepted one after the other."""

import os
import unittest

from e2e_harness import E2ETestCase, SLOT_EMPTY, wait_until

UNITS = 3


class UnitsInARowTest(E2ETestCase):
    def test_units_are_accepted_and_counted(self):
        client = self.client.start()
        counts = []
        for n in range(1, UNITS + 1):
            self.wait_accepted(n)
            # The counter is written just after the acknowledgement has been read.
            wait_until(lambda: self.client.completed_units() >= n, "%d completed units" % n)
            counts.append(self.client.completed_units())
        self.wait_work_replies(UNITS + 1)
        self.client.stop()

        self.assert_no_request_errors()
        acks = self.server.acks()
        self.assertEqual(acks[:UNITS], [(s, 400) for s in range(1, UNITS + 1)],
                         "each unit accepted once, in the order issued")
        self.assertEqual(len(set(self.server.accepted_serials())), len(self.server.accepted_serials()))
        # One assignment and one work exchange per unit, every unit from this server.
        self.assertEqual([e["reply"]["unit_serial"] for e in self.server.work_replies()][:UNITS + 1],
                         list(range(1, UNITS + 2)))
        self.assertEqual(counts, list(range(1, UNITS + 1)), "completed units grow by one per unit")

        log = self.client.log()
        # The next unit may have finished too by the time the client was stopped.
        self.assertGreaterEqual(log.count("CoreStatus = 64 (100)"), UNITS, self.tail())
        self.assertEqual(log.count("+ Results successfully sent"), len(self.server.accepted_serials()))
        self.assertNotIn("Client-core communications error", log)
        # Each core was given the client's own pid as its lifeline and its slot as the suffix.
        for slot in range(1, UNITS + 1):
            self.assertIn("Work directory work/, unit %02d, processor share 100%%, priority 0, "
                          "lifeline %d" % (slot, client.pid), log)
        # The finished units' files were removed by the core's clean-up run.
        for slot in range(1, UNITS + 1):
            self.assertFalse(os.path.exists(self.client.path("work", "wuresults_%02d.dat" % slot)))
            self.assertFalse(os.path.exists(self.client.path("work", "wudata_%02d.dat" % slot)))
        _, statuses = self.client.queue()
        self.assertEqual([statuses[s] for s in range(1, UNITS + 1)], [SLOT_EMPTY] * UNITS)
        # The status files were written.
        with open(self.client.path("unitinfo.txt")) as f:
            self.assertIn("qwk-lj64-u", f.read())
        with open(self.client.path("MyQuillwork.html")) as f:
            self.assertIn("e2e-tester", f.read())


if __name__ == "__main__":
    unittest.main()

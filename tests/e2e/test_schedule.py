"""The [schedule] policies of a running client: a run window that closes stops the core with a
checkpoint and starts none until it opens (or a resume sets the schedule aside for a while), and
on_battery=pause freezes the core while a fake power-supply tree says the machine runs on battery,
a USB-C supply counting as mains. qwk-ctl reload makes the client read client.cfg and the power
supplies at once."""

import json
import os
import subprocess
import time
import unittest

from e2e_harness import STATUS_BIN, E2ETestCase, wait_until
from steering_support import CTL_BIN, WATCH_S, SteeringMixin, cpu_ticks


def window_away_from_now():
    """A daily window (UTC) that opens two hours from now and closes an hour later."""
    now = time.gmtime()
    start = (now.tm_hour + 2) % 24
    return "%02d:%02d-%02d:%02d" % (start, now.tm_min, (start + 1) % 24, now.tm_min)


class ScheduleTest(SteeringMixin, E2ETestCase):
    long_run_ms = 60000

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.exists(CTL_BIN):
            raise unittest.SkipTest("missing %s" % CTL_BIN)

    def setUp(self):
        super().setUp()
        self.client.env["TZ"] = "UTC"
        self.supplies = os.path.join(self.root, "power_supply")
        self.client.env["QWK_POWER_SUPPLY_DIR"] = self.supplies

    def ctl(self, *args):
        return SteeringMixin.ctl(self, self.client.dir, *args)

    def schedule(self, text):
        with open(self.client.path("client.cfg")) as f:
            config = f.read().split("\n[schedule]\n")[0]
        with open(self.client.path("client.cfg"), "w") as f:
            f.write(config + "\n[schedule]\n" + text)

    def supply(self, name, **files):
        os.makedirs(os.path.join(self.supplies, name), exist_ok=True)
        for key, value in files.items():
            with open(os.path.join(self.supplies, name, key), "w") as f:
                f.write(value + "\n")

    def test_a_closing_window_stops_the_core_until_the_schedule_is_set_aside(self):
        self.schedule("hours=00:00-00:00\n")  # the whole day
        core = self.start_long_unit()
        status, out, _ = self.ctl("schedule")
        self.assertEqual(status, 0)
        self.assertTrue(json.loads(out)["in_window"])

        self.schedule("hours=%s\n" % window_away_from_now())
        status, out, _ = self.ctl("reload")
        self.assertEqual(status, 0)
        reply = json.loads(out)
        self.assertFalse(reply["in_window"])
        self.assertRegex(reply["next_change"], r"^\w{3} \d{4}-\d\d-\d\d \d\d:\d\d UTC$")
        wait_until(lambda: core not in self.client.core_pids(), "the core stopped for the window")
        self.wait_log("+ Schedule: the core stopped for the closed run window; the unit is kept")
        self.assertIn("Stopped by signal 2; exiting.", self.client.core_log(1))
        time.sleep(WATCH_S)
        self.assertEqual(self.client.core_pids(), [])
        self.assertTrue(self.client.running())
        done = subprocess.run([STATUS_BIN, "--json", self.client.dir], capture_output=True, timeout=30)
        steering = json.loads(done.stdout)[0]["steering"]
        self.assertEqual((steering["state"], steering["paused_by"]), ("paused", ["window"]))
        self.assertIn("schedule.next_change", steering["entries"])

        before = len(self.client.log())
        self.assertEqual(self.ctl("resume", "--for", "1h")[0], 0)
        self.client.wait_core_running()
        self.wait_log("Resuming from the checkpoint at step")
        self.assertIn("+ Steering: the schedule is set aside until", self.client.log()[before:])
        self.assertEqual(self.server.entries("results"), [])

    def test_on_battery_freezes_the_core_and_usb_power_counts_as_mains(self):
        self.supply("BAT0", type="Battery", status="Discharging")
        self.supply("AC", type="Mains", online="1")
        self.schedule("on_battery=pause\n")
        core = self.start_long_unit()
        self.assertNotEqual(cpu_ticks(core)[1], "T")

        self.supply("AC", online="0")
        self.assertEqual(self.ctl("reload")[0], 0)
        wait_until(lambda: cpu_ticks(core)[1] == "T", "the core frozen on battery")
        before = cpu_ticks(core)[0]
        time.sleep(WATCH_S)
        self.assertEqual(cpu_ticks(core), (before, "T"))
        self.wait_log("+ Schedule: the machine runs on battery; the core is frozen")

        self.supply("ucsi-source-psy-USBC000:001", type="USB", online="1")
        self.assertEqual(self.ctl("reload")[0], 0)
        wait_until(lambda: cpu_ticks(core)[0] > before, "the core computing on USB power")
        self.wait_log("+ Schedule: the machine is on external power; the core may run")

    def test_a_policy_that_cannot_be_read_is_named_and_left_off(self):
        self.schedule("hours=25:00-07:00\ncpu_share=half\n")
        self.server.control({"cmd": "set", "unit": {"run_ms": 0}})
        self.client.start()
        self.wait_accepted(1)
        log = self.client.log()
        self.assertIn("- Schedule: hours=25:00-07:00: \"25:00-07:00\" is not a time range such as "
                      "22:00-07:00; that policy is off", log)
        self.assertIn("- Schedule: cpu_share=half: not a whole percent from 1 to 100; that policy is off",
                      log)


if __name__ == "__main__":
    unittest.main()

"""The example alert rules: promtool accepts them, and evaluated over series made of real qwk-status
readings (a client that then hangs, a stopped one, a damaged queue, a directory the reader may not
enter, an old textfile) each alert fires where it should and nowhere else."""

import json
import os
import shutil
import subprocess
import time
import unittest

import prometheus_text
from e2e_harness import SOURCE_DIR, STATUS_BIN, E2ETestCase, wait_until

RULES = os.path.join(SOURCE_DIR, "docs", "qwk-status-alerts.yml")
PROMTOOL = os.environ.get("QWK_PROMTOOL") or os.path.join(
    SOURCE_DIR, "build-tools", "prometheus", "usr", "bin", "promtool")
QUEUE_SEED = os.path.join(SOURCE_DIR, "fuzz", "corpus", "queue", "current_325")
# Deadline of the units the server issues here: near (under six hours) after two hours.
UNIT_DEADLINE_S = 8 * 3600
# Minutes of the evaluation; every series holds its reading unchanged all along, as the files of a
# client that hangs would.
EVALUATED_MINUTES = 150
NOBODY = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
ALERTS = ("QuillworkClientDown", "QuillworkStatusUnreadable", "QuillworkLogStale",
          "QuillworkDeadlineNear", "QuillworkQueueDamaged", "QuillworkTextfileStale")


def selector(name, labels):
    def quoted(value):
        return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return name + "{" + ",".join("%s=%s" % (k, quoted(v)) for k, v in sorted(labels.items())) + "}"


class StatusAlertsTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.exists(PROMTOOL):
            if os.environ.get("CI"):
                raise AssertionError("no promtool at %s: scripts/setup.sh unpacks it" % PROMTOOL)
            raise unittest.SkipTest("no promtool at %s: run scripts/setup.sh" % PROMTOOL)

    def reading(self, path, prefix=()):
        """The input series of one real reading of the directory, its time stamps moved so that
        the reading was taken at time 0, each held for the whole evaluation."""
        taken = int(time.time())
        done = subprocess.run(list(prefix) + [STATUS_BIN, "--prometheus", path], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=30)
        self.assertIn(done.returncode, (0, 1), done.stderr)
        series = []
        for family in prometheus_text.parse(done.stdout.decode()).values():
            for name, labels, value, _ in family.samples:
                if name.endswith("_timestamp_seconds"):
                    value -= taken
                series.append({"series": selector(name, labels),
                               "values": "%r+0x%d" % (value, EVALUATED_MINUTES)})
        return series

    def expect(self, eval_time, firing):
        """alert_rule_test entries at eval_time: {alert: [(labels, summary)]}, every other alert
        expected silent."""
        tests = []
        for alert in ALERTS:
            tests.append({"eval_time": eval_time, "alertname": alert, "exp_alerts": [
                {"exp_labels": labels, "exp_annotations": {"summary": summary}}
                for labels, summary in firing.get(alert, [])]})
        return tests

    def test_each_alert_fires_on_real_readings_where_it_should(self):
        done = subprocess.run([PROMTOOL, "check", "rules", RULES], capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        client = self.client
        self.server.control({"cmd": "set", "deadline": UNIT_DEADLINE_S, "unit": {"run_ms": 60000}})
        client.start()
        wait_until(lambda: (json.loads(subprocess.run(
            [STATUS_BIN, "--json", client.dir], capture_output=True).stdout)[0]["current_unit"] or {})
            .get("progress_ratio"), "progress of the long unit")
        running = os.path.realpath(client.dir)
        hung = self.reading(running)
        client.stop()
        stopped_dir = os.path.join(self.root, "stopped")
        shutil.copytree(client.dir, stopped_dir)
        stopped = self.reading(stopped_dir)

        damaged_dir = os.path.join(self.root, "damaged")
        os.mkdir(damaged_dir)
        with open(QUEUE_SEED, "rb") as f:
            whole = f.read()
        with open(os.path.join(damaged_dir, "queue.dat"), "wb") as f:
            f.write(whole[:3000])
        damaged = self.reading(damaged_dir)

        os.chmod(self.root, 0o755)
        closed_dir = os.path.join(self.root, "closed")
        os.mkdir(closed_dir, 0o700)
        closed = self.reading(closed_dir, prefix=NOBODY)
        prom_file = "/var/lib/prometheus/node-exporter/quillwork.prom"
        # What node_exporter tells of a textfile that was last written at time 0.
        textfile = [{"series": selector("node_textfile_mtime_seconds",
                                        {"file": prom_file, "instance": "host:9100"}),
                     "values": "0+0x%d" % EVALUATED_MINUTES}]

        def firing(directory, summary, **labels):
            return (dict(labels, directory=directory), summary.replace("DIR", directory))
        warning = {"severity": "warning"}
        tests = [
            {"interval": "1m", "input_series": hung,
             "alert_rule_test": self.expect("60m", {}) + self.expect("135m", {
                 "QuillworkLogStale": [firing(
                     running, "The Quillwork client in DIR has not logged for over two hours",
                     **warning)],
                 "QuillworkDeadlineNear": [firing(
                     running, "The current unit in DIR is due within six hours", **warning)]})},
            {"interval": "1m", "input_series": stopped + damaged + closed + textfile,
             "alert_rule_test": self.expect("5m", {
                 "QuillworkQueueDamaged": [firing(damaged_dir, "The work queue in DIR is damaged",
                                                  severity="critical")]}) + self.expect("20m", {
                 "QuillworkClientDown": [
                     firing(stopped_dir, "No Quillwork client runs in DIR", **warning),
                     firing(damaged_dir, "No Quillwork client runs in DIR", **warning)],
                 "QuillworkStatusUnreadable": [firing(
                     closed_dir, "qwk-status cannot read 1 file(s) of DIR", **warning)],
                 "QuillworkQueueDamaged": [firing(damaged_dir, "The work queue in DIR is damaged",
                                                  severity="critical")],
                 "QuillworkTextfileStale": [(
                     dict(warning, file=prom_file, instance="host:9100"),
                     "The Quillwork figures of host:9100 are more than ten minutes old")]})},
        ]
        test_file = os.path.join(self.root, "alerts_test.json")
        with open(test_file, "w") as f:
            json.dump({"rule_files": [RULES], "evaluation_interval": "1m", "tests": tests}, f)
        done = subprocess.run([PROMTOOL, "test", "rules", test_file], capture_output=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, (done.stdout + done.stderr).decode())


if __name__ == "__main__":
    unittest.main()

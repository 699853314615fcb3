"""The textfile timer's service, its steps run as written (paths moved into a temporary tree, the
standard output opened as the service manager opens it): the figures of a running client land in
the textfile directory as a whole file that replaces the old one by rename, nothing of a failed
earlier run is taken in, and nothing else is left there."""

import os
import shlex
import subprocess
import unittest

import prometheus_text
from e2e_harness import BIN_DIR, SOURCE_DIR, STATUS_BIN, E2ETestCase

UNIT = os.path.join(SOURCE_DIR, "packaging", "qwk-status-textfile.service.in")
STATE_DIR = "/var/lib/quillwork"
TEXTFILE_DIR = "/var/lib/prometheus/node-exporter"


class StatusTextfileTest(E2ETestCase):
    def steps(self, textfile_dir):
        """The unit's ExecStartPre, ExecStart and ExecStartPost commands in order, paths moved into
        the test's tree, and the file their standard output is appended to."""
        steps, output = [], None
        with open(UNIT) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                value = (value.replace("@CMAKE_INSTALL_FULL_BINDIR@", BIN_DIR)
                         .replace(STATE_DIR, self.client.dir).replace(TEXTFILE_DIR, textfile_dir))
                if key in ("ExecStartPre", "ExecStart", "ExecStartPost"):
                    # "$$" is how a unit writes a literal "$".
                    steps.append((key, shlex.split(value.lstrip("+").replace("$$", "$"))))
                elif key == "StandardOutput":
                    self.assertTrue(value.startswith("append:"), value)
                    output = value[len("append:"):]
        order = ["ExecStartPre", "ExecStart", "ExecStartPost"]
        self.assertEqual([key for key, _ in steps], order, steps)
        return [command for _, command in steps], output

    def run_steps(self, textfile_dir, report_prefix=()):
        """Runs the steps as the service manager would: the output file opened for each step before
        it runs, the report step (ExecStart) under the prefix, a step that fails ending the run."""
        commands, output = self.steps(textfile_dir)
        for index, command in enumerate(commands):
            report = index == 1
            with open(os.open(output, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644), "wb") as out:
                done = subprocess.run((list(report_prefix) if report else []) + command, timeout=60,
                                      stdin=subprocess.DEVNULL, stdout=out)
            self.assertEqual(done.returncode, 0, "step %d failed: %s" % (index, command))

    def test_figures_replace_the_old_file_whole(self):
        if not os.path.exists(STATUS_BIN):
            self.skipTest("missing %s" % STATUS_BIN)
        textfile_dir = os.path.join(self.root, "textfile")
        os.mkdir(textfile_dir)
        target = os.path.join(textfile_dir, "quillwork.prom")
        with open(target, "w") as f:
            f.write("# an older reading\n")
        # What a failed run left is not taken into the next one.
        with open(target + ".tmp", "w") as f:
            f.write("# a failed run\n")
        before = os.stat(target).st_ino
        self.client.start()
        self.wait_accepted(1)
        self.run_steps(textfile_dir)
        self.assertEqual(os.listdir(textfile_dir), ["quillwork.prom"])
        self.assertNotEqual(os.stat(target).st_ino, before, "the file was rewritten in place")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o644)
        with open(target) as f:
            families = prometheus_text.parse(f.read())
        self.assertEqual(families["quillwork_client_up"].values(
            directory=os.path.realpath(self.client.dir)), [1])
        self.assertGreaterEqual(families["quillwork_units_completed_total"].values()[0], 1)

    def test_a_directory_that_cannot_be_read_is_published_as_such(self):
        """The client's directory closed to the report's user: the report still replaces the old
        file, with its read error and without a client_up that would claim the client stopped."""
        if not os.path.exists(STATUS_BIN):
            self.skipTest("missing %s" % STATUS_BIN)
        os.chmod(self.root, 0o755)
        textfile_dir = os.path.join(self.root, "textfile")
        os.mkdir(textfile_dir)
        target = os.path.join(textfile_dir, "quillwork.prom")
        with open(target, "w") as f:
            f.write("quillwork_client_up 1\n")
        os.chmod(self.client.dir, 0o700)
        self.run_steps(textfile_dir, report_prefix=("setpriv", "--reuid=65534", "--regid=65534",
                                                    "--clear-groups"))
        with open(target) as f:
            families = prometheus_text.parse(f.read())
        directory = os.path.realpath(self.client.dir)
        self.assertEqual(families["quillwork_status_read_errors"].values(directory=directory), [1])
        self.assertNotIn("quillwork_client_up", families)
        self.assertEqual(os.listdir(textfile_dir), ["quillwork.prom"])


if __name__ == "__main__":
    unittest.main()

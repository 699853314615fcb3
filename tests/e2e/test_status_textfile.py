"""The textfile timer's service, its two ExecStart steps run as written (paths moved into a
temporary tree): the figures of a running client land in the textfile directory as a whole file
that replaces the old one by rename, and nothing else is left there."""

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
    def exec_starts(self, textfile_dir):
        with open(UNIT) as f:
            lines = [line.strip() for line in f if line.startswith("ExecStart=")]
        self.assertEqual(len(lines), 2, lines)
        commands = []
        for line in lines:
            command = line[len("ExecStart="):].lstrip("+")
            command = (command.replace("@CMAKE_INSTALL_FULL_BINDIR@", BIN_DIR)
                       .replace(STATE_DIR, self.client.dir).replace(TEXTFILE_DIR, textfile_dir))
            commands.append(shlex.split(command))
        return commands

    def test_figures_replace_the_old_file_whole(self):
        if not os.path.exists(STATUS_BIN):
            self.skipTest("missing %s" % STATUS_BIN)
        textfile_dir = os.path.join(self.root, "textfile")
        runtime_dir = os.path.join(self.root, "run")
        os.mkdir(textfile_dir)
        os.mkdir(runtime_dir)
        target = os.path.join(textfile_dir, "quillwork.prom")
        with open(target, "w") as f:
            f.write("# an older reading\n")
        before = os.stat(target).st_ino
        self.client.start()
        self.wait_accepted(1)
        env = dict(os.environ, RUNTIME_DIRECTORY=runtime_dir)
        for command in self.exec_starts(textfile_dir):
            subprocess.run(command, env=env, check=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(os.listdir(textfile_dir), ["quillwork.prom"])
        self.assertNotEqual(os.stat(target).st_ino, before, "the file was rewritten in place")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o644)
        with open(target) as f:
            families = prometheus_text.parse(f.read())
        self.assertEqual(families["quillwork_client_up"].values(
            directory=os.path.realpath(self.client.dir)), [1])
        self.assertGreaterEqual(families["quillwork_units_completed_total"].values()[0], 1)


if __name__ == "__main__":
    unittest.main()

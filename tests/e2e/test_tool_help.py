"""Every tool of the project answers --help and --version on standard output with status 0, says
nothing on standard error then, and refuses a word it does not know with status 2. The bash
completion the package installs offers the client's options and the tools'."""

import os
import socket
import subprocess
import tempfile
import unittest

from e2e_harness import BIN_DIR, SOURCE_DIR

BUILD_DIR = os.path.dirname(BIN_DIR)
TOOLS = {
    "qwk-status": [os.path.join(BIN_DIR, "qwk-status")],
    "qwk-configure": [os.path.join(BIN_DIR, "qwk-configure")],
    "qwk-ctl": [os.path.join(BIN_DIR, "qwk-ctl")],
    "quillwork-configure": ["sh", os.path.join(BUILD_DIR, "packaging", "quillwork-configure")],
}
COMPLETION = os.path.join(SOURCE_DIR, "packaging", "quillwork.bash-completion")


def unused_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(command):
    # In a directory of its own whose client.cfg points at a loopback port where nothing listens, so
    # that a tool which ignored its word and started its dialogue could neither litter the sources
    # nor reach a server; standard input is at its end.
    with tempfile.TemporaryDirectory(prefix="qwk-help.") as directory:
        with open(os.path.join(directory, "client.cfg"), "w") as config:
            port = unused_loopback_port()
            config.write("[settings]\nasknet=no\n\n[servers]\nprimary=127.0.0.1:%d\nsecondary=127.0.0.1:%d\n"
                         % (port, port))
        environment = dict(os.environ, QWK_REGISTRY_DIR=os.path.join(directory, "registry"))
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30,
                              cwd=directory, env=environment)


class ToolHelpTest(unittest.TestCase):
    def test_help_and_version(self):
        for name, command in TOOLS.items():
            with self.subTest(tool=name):
                helped = run(command + ["--help"])
                self.assertEqual((helped.returncode, helped.stderr), (0, ""))
                self.assertTrue(helped.stdout.startswith("Usage: %s " % name), helped.stdout)
                self.assertIn("--version", helped.stdout)
                versioned = run(command + ["--version"])
                self.assertEqual((versioned.returncode, versioned.stderr), (0, ""))
                self.assertEqual(versioned.stdout.splitlines()[0], "%s 3.25" % name)
                refused = run(command + ["--no-such-word"])
                self.assertEqual(refused.returncode, 2)
                self.assertEqual(refused.stdout, "")
                self.assertIn("--no-such-word", refused.stderr)

    def test_status_version_names_the_trusted_key(self):
        # The default build trusts the committed development key; its fingerprint is the SHA-1 of
        # the blob file, as sha1sum prints it.
        digest = run(["sha1sum", os.path.join(SOURCE_DIR, "keys", "development_public.blob")]).stdout.split()[0]
        lines = run(TOOLS["qwk-status"] + ["--version"]).stdout.splitlines()
        self.assertEqual(lines[1], "trusted core-signing key: SHA-1 %s (the DEVELOPMENT key: for development "
                         "and tests only)" % digest)

    def test_bash_completion(self):
        cases = [
            (["qwk3", "-que"], "-queueinfo"),
            (["qwk3", "-send", "a"], "all"),
            (["qwk-status", "--pro"], "--prometheus"),
            (["qwk-status", "--wa"], "--watch"),
            (["quillwork-configure", "--v"], "--version"),
            (["qwk-ctl", "pa"], "pause"),
            (["qwk-ctl", "pause", "--p"], "--persist"),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                          'f=$(complete -p "$1" | sed "s/.*-F \\([^ ]*\\).*/\\1/"); "$f"; '
                          'printf "%s\\n" "${COMPREPLY[@]}"')
                done = run(["bash", "-c", script, "complete", COMPLETION] + words)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.split(), [expected])


if __name__ == "__main__":
    unittest.main()

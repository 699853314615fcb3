"""A first-run dialogue that is interrupted before its first answer leaves no configuration behind
that the next start would take as answered: the next start asks again. A dialogue that got an
answer keeps it."""

import os
import signal
import subprocess
import unittest

from e2e_harness import E2ETestCase, wait_until

# The first question of the dialogue when the defaults offer a user name.
FIRST_QUESTION = "User name [Anonymous]? "


class FirstRunDialogueTest(E2ETestCase):
    def first_run_config(self):
        # No user name, and settings that do not load (a proxy without its address), so start-up
        # writes the defaults and asks, keeping the [servers] section on loopback.
        with open(self.client.path("client.cfg")) as f:
            configured = f.read()
        with open(self.client.path("client.cfg"), "w") as f:
            f.write("[http]\nactive=yes\n\n" + configured[configured.index("[servers]"):])

    def start_asking(self):
        """Starts the client with its input on a pipe and waits for the first question; the pipe."""
        read_end, write_end = os.pipe()
        try:
            self.client.start(stdin=read_end)
        finally:
            os.close(read_end)
        wait_until(lambda: FIRST_QUESTION in self.client.console() or not self.client.running(),
                   "the first question")
        self.assertIn(FIRST_QUESTION, self.client.console())
        return os.fdopen(write_end, "w")

    def settings(self):
        with open(self.client.path("client.cfg")) as f:
            return f.read()

    def test_ctrl_c_before_the_first_answer_leaves_the_next_start_asking(self):
        self.first_run_config()
        answers = self.start_asking()
        self.client.process.send_signal(signal.SIGINT)
        self.assertEqual(self.client.wait_exit(), 0)
        answers.close()
        self.assertNotIn("username=", self.settings())
        self.assertNotIn("team=", self.settings())
        self.assertIn("unanswered=yes\n", self.settings())
        # The next start asks again instead of working as Anonymous.
        answers = self.start_asking()
        self.assertEqual(self.server.entries("userid"), [], "no ID was asked for")
        self.client.process.send_signal(signal.SIGINT)
        self.client.wait_exit()
        answers.close()

    def test_end_of_input_before_the_first_answer_leaves_no_user_name(self):
        self.first_run_config()
        answers = self.start_asking()
        answers.close()
        self.assertNotEqual(self.client.wait_exit(), 0)
        self.assertIn("Fatal: no usable configuration in client.cfg", self.client.console())
        self.assertNotIn("username=", self.settings())

    def test_an_answered_dialogue_keeps_its_answers(self):
        self.first_run_config()
        answers = self.start_asking()
        answers.write("Ada\n")
        answers.flush()
        wait_until(lambda: "Team Number[0]? " in self.client.console(), "the team question")
        self.client.process.send_signal(signal.SIGINT)
        self.client.wait_exit()
        answers.close()
        self.assertIn("username=Ada\n", self.settings())
        self.assertNotIn("unanswered", self.settings())


if __name__ == "__main__":
    unittest.main()

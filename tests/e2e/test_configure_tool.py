"""The configuration dialogue alone (qwk-configure), as the service's configure command runs it:
it saves what it is told without contacting any server, keeps every setting it is not told (the
proxy set-up among them), and the client obtains its user ID at its own next start."""

import os
import socket
import subprocess
import unittest

from e2e_harness import BIN_DIR, E2ETestCase

CONFIGURE_BIN = os.path.join(BIN_DIR, "qwk-configure")
# Only a dialogue that waits for a server ever takes this long.
CONFIGURE_LIMIT_S = 30


class ConfigureToolTest(E2ETestCase):
    def configure(self, answers):
        result = subprocess.run([CONFIGURE_BIN], cwd=self.client.dir, env=self.client.env,
                                input=answers.encode(), capture_output=True,
                                timeout=CONFIGURE_LIMIT_S)
        return result.returncode, result.stdout.decode(errors="replace")

    def test_the_dialogue_is_saved_without_any_server(self):
        if not os.path.exists(CONFIGURE_BIN):
            self.skipTest("missing %s" % CONFIGURE_BIN)
        status, console = self.configure("dialogue-user\n9\n")
        self.assertEqual(status, 0, console)
        self.assertEqual(self.client.setting("settings", "username"), "dialogue-user")
        self.assertEqual(self.client.setting("settings", "team"), "9")
        self.assertEqual(self.server.journal(), [], "the dialogue reached the server")
        self.assertNotIn("Requesting User ID", console)
        # The client's own start obtains the ID and keeps it: a second start asks for none.
        for _ in range(2):
            self.assertEqual(self.client.run_to_end("-queueinfo"), 0, self.tail())
            self.assertEqual(len(self.server.entries("userid")), 1, self.server.journal())

    def test_a_proxy_set_up_survives_when_no_id_can_be_had(self):
        if not os.path.exists(CONFIGURE_BIN):
            self.skipTest("missing %s" % CONFIGURE_BIN)
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            dead_port = closed.getsockname()[1]
        proxy = ("[http]\nactive=yes\nhost=127.0.0.1\nport=%d\nusereg=no\nusepasswd=yes\n"
                 "proxy_name=someone\nproxy_passwd=secret\n" % dead_port)
        with open(self.client.path("client.cfg"), "a") as f:
            f.write(proxy)
        status, console = self.configure("")
        self.assertEqual(status, 0, console)
        for key, value in (("active", "yes"), ("host", "127.0.0.1"), ("port", str(dead_port)),
                           ("usepasswd", "yes"), ("proxy_name", "someone"),
                           ("proxy_passwd", "secret")):
            self.assertEqual(self.client.setting("http", key), value, key)
        self.assertEqual(self.client.setting("settings", "username"), "e2e-tester")


if __name__ == "__main__":
    unittest.main()

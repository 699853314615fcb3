"""A missing core is downloaded as a signed bundle, verified and run; a forged one never runs."""

import hashlib
import os
import subprocess
import unittest

from e2e_harness import BIN_DIR, CORE_BIN, CORE_FILE, CORE_TYPE, SMALL_UNIT_ARGS, SOURCE_DIR, E2ETestCase

BUNDLE_TOOL = os.path.join(BIN_DIR, "qwk-bundle")
DEVELOPMENT_KEY = os.path.join(SOURCE_DIR, "keys", "development_private.blob")
BUNDLE_NAME = "Core_%x.qwk" % CORE_TYPE
# The signed payload (the compressed core) starts after the bundle's 512-byte header.
PAYLOAD_OFFSET = 512


class CoreDownloadTest(E2ETestCase):
    def setUp(self):
        if not os.path.exists(BUNDLE_TOOL):
            self.skipTest("missing %s" % BUNDLE_TOOL)
        super().setUp()
        self.set_up_step(self._serve_signed_core_only)

    def server_arguments(self):
        # The server also serves core bundles, from a directory of the test's own.
        self.core_dir = os.path.join(self.root, "cores")
        os.mkdir(self.core_dir)
        return SMALL_UNIT_ARGS + ("--core-dir", self.core_dir)

    def _serve_signed_core_only(self):
        os.remove(self.client.core_path)
        self.bundle = os.path.join(self.core_dir, BUNDLE_NAME)
        subprocess.run([BUNDLE_TOOL, "sign", "--key", DEVELOPMENT_KEY, "--core", CORE_BIN,
                        "--out", self.bundle], check=True, stdout=subprocess.DEVNULL)

    def test_a_signed_core_is_downloaded_verified_and_run(self):
        self.client.start()
        self.wait_accepted(1)
        self.client.stop()
        self.assert_no_request_errors()
        log = self.client.log()
        self.assertIn("Core not found.", log)
        self.assertIn("+ Downloading new core: %s" % CORE_FILE, log)
        self.assertIn("+ Core successfully engaged", log)
        self.assertIn("CoreStatus = 64 (100)", log)
        with open(CORE_BIN, "rb") as original, open(self.client.core_path, "rb") as unpacked:
            self.assertEqual(original.read(), unpacked.read())
        self.assertTrue(os.access(self.client.core_path, os.X_OK))
        self.assertFalse(os.path.exists(self.client.path(BUNDLE_NAME)), "the bundle is deleted")
        with open(CORE_BIN, "rb") as original, open(self.client.core_path + ".digest") as digest:
            core = original.read()
            self.assertEqual(digest.read(), "sha1 %s %d\n" % (hashlib.sha1(core).hexdigest(), len(core)))

    def test_a_core_changed_after_its_verification_is_not_run_and_downloaded_again(self):
        self.client.start()
        self.wait_accepted(1)
        self.client.stop()
        with open(self.client.core_path, "ab") as core:
            core.write(b"\0")
        self.client.start()
        self.wait_accepted(2)
        self.client.stop()
        log = self.client.log()
        self.assertEqual(log.count("- %s is not the core verified at its download; not running it" % CORE_FILE), 1)
        # Once for the missing core of the first run, once for the changed one.
        self.assertEqual(log.count("- Core is not present or corrupted."), 2)
        self.assertEqual(log.count("+ Core successfully engaged"), 2)
        with open(CORE_BIN, "rb") as original, open(self.client.core_path, "rb") as unpacked:
            self.assertEqual(original.read(), unpacked.read(), "the changed core was replaced")

    def test_a_forged_core_is_never_written_or_run(self):
        with open(self.bundle, "r+b") as f:
            f.seek(PAYLOAD_OFFSET + 100)
            byte = f.read(1)
            f.seek(PAYLOAD_OFFSET + 100)
            f.write(bytes([byte[0] ^ 0x01]))
        self.client.start()
        self.wait_log("Failed to verify core")
        self.wait_log("+ Error: Could not extract core")
        self.client.stop()
        log = self.client.log()
        self.assertFalse(os.path.exists(self.client.core_path), "a forged core is never unpacked")
        self.assertNotIn("Core found.", log)
        self.assertNotIn("CoreStatus", log)
        self.assertEqual(self.server.accepted_serials(), [])


if __name__ == "__main__":
    unittest.main()

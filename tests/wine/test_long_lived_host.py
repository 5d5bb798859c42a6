"""A host that authenticates again and again holds one security context at a time: Wine's NTLM
package keeps one ntlm_auth helper process per live context, so a count of the helpers that one
zephost process started shows what the module still holds."""

import base64
import os
import sys
import time
import unittest

import make_challenge
from zephost import ZephostSession, helpers_started_by, ntlm_message

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from credential_cache import CredentialCache  # noqa: E402

HANDSHAKES = 30


def challenge_text():
    raw = make_challenge.build(make_challenge.DEFAULT_FLAGS, "ZEPTEST", "ZEPSRV", os.urandom(8))
    return base64.b64encode(raw).decode("ascii")


class LongLivedHostTest(unittest.TestCase):
    def setUp(self):
        self.cache = CredentialCache("cached secret")
        self.addCleanup(self.cache.remove)
        self.host = ZephostSession(self.cache.environment())

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)

    def test_repeated_handshakes_leave_one_helper_alive(self):
        for handshake in range(HANDSHAKES):
            opening = self.host.run("ZEPAUTH_NTLMAUTH token")
            self.assertEqual(ntlm_message(opening)[0], 1, handshake)
            answer = self.host.run('ZEPAUTH_NTLMAUTH token "" "" "" %s' % challenge_text())
            self.assertTrue(answer, "the cached credential answers (handshake %d)" % handshake)
            self.assertEqual(ntlm_message(answer)[0], 3, handshake)
        # A helper that Wine has told to go may take a moment to exit.
        deadline = time.monotonic() + 10
        while True:
            helpers = helpers_started_by(self.host.process.pid)
            if len(helpers) <= 1 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertLessEqual(len(helpers), 1, "helpers alive after %d handshakes" % HANDSHAKES)


if __name__ == "__main__":
    unittest.main()

"""A host that authenticates again and again holds one security context at a time: Wine's NTLM
package keeps one ntlm_auth helper process per live context, so a count of the helpers that one
zephost process started shows what the module still holds."""

import base64
import os
import time
import unittest

from zeptest import make_challenge, ntlm_message
from zeptest.credential_cache import CredentialCache
from zeptest.processes import helpers_started_by
from zeptest.zephost import Host, delivered

HANDSHAKES = 30


def challenge_text():
    raw = make_challenge.build(make_challenge.DEFAULT_FLAGS, "ZEPTEST", "ZEPSRV", os.urandom(8))
    return base64.b64encode(raw).decode("ascii")


class LongLivedHostTest(unittest.TestCase):
    def setUp(self):
        self.cache = CredentialCache("cached secret")
        self.addCleanup(self.cache.remove)
        self.host = Host(env=self.cache.environment())

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)

    def test_repeated_handshakes_leave_one_helper_alive(self):
        for handshake in range(HANDSHAKES):
            opening = delivered(self.host.run("ZEPAUTH_NTLMAUTH", "token"), "token")
            self.assertEqual(ntlm_message.decode(opening)[0], 1, handshake)
            answer = delivered(self.host.run("ZEPAUTH_NTLMAUTH", "token", "", "", "",
                                             challenge_text()), "token")
            self.assertTrue(answer, "the cached credential answers (handshake %d)" % handshake)
            self.assertEqual(ntlm_message.decode(answer)[0], 3, handshake)
        # A helper that Wine has told to go may take a moment to exit.
        deadline = time.monotonic() + 10
        while True:
            helpers = helpers_started_by(self.host.pid)
            if len(helpers) <= 1 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertLessEqual(len(helpers), 1, "helpers alive after %d handshakes" % HANDSHAKES)


if __name__ == "__main__":
    unittest.main()

"""ZEPAUTH_NTLMAUTH in the real DLL under Wine, against the real SSPI NTLM package."""

import base64
import unittest

from zeptest import ntlm_message
from zeptest.credential_cache import CredentialCache
from zeptest.make_challenge import DEFAULT_FLAGS, build
from zeptest.zephost import run_script

EMPTY_RESULT = '@ZEPAUTH_NTLMAUTH result="" ints=0,0 returned=stored'
NEGOTIATE, AUTHENTICATE = 1, 3


def challenge_text():
    """A server's type 2 answer, as Base64 text."""
    raw = build(DEFAULT_FLAGS, "ZEPTEST", "ZEPSRV", bytes(range(1, 9)))
    return base64.b64encode(raw).decode("ascii")


def second_call(name, challenge):
    return 'ZEPAUTH_NTLMAUTH %s "" "" "" %s\n' % (name, challenge)


class NtlmAuthTest(unittest.TestCase):
    def run_ok(self, script):
        run = run_script(script)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        return run

    def assert_negotiate(self, value):
        kind, raw = ntlm_message.decode(value)
        self.assertEqual(kind, NEGOTIATE)
        self.assertEqual(base64.b64encode(raw).decode("ascii"), value, "canonical Base64")

    def test_a_first_call_delivers_a_negotiate_message(self):
        run = self.run_ok("ZEPAUTH_NTLMAUTH token\n")
        self.assertEqual(run.results(), [EMPTY_RESULT])
        [(name, value)] = run.deliveries()
        self.assertEqual(name, "token")
        self.assertTrue(base64.b64decode(value).startswith(b"NTLMSSP\0"))
        self.assert_negotiate(value)

    def test_the_answer_to_a_challenge_is_an_authenticate_message(self):
        # Wine's package answers for the logged-on user only with a cached NTLM secret, which a
        # test machine lacks: the credential-cache stand-in supplies one. (Without a secret the
        # script receives the empty value; the end-to-end tests pin that.)
        cache = CredentialCache("cached secret")
        self.addCleanup(cache.remove)
        script = "ZEPAUTH_NTLMAUTH token\n" + second_call("answer", challenge_text())
        run = run_script(script, env=cache.environment())
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.results(), [EMPTY_RESULT, EMPTY_RESULT])
        deliveries = run.deliveries()
        self.assertEqual([name for name, _ in deliveries], ["token", "answer"])
        self.assert_negotiate(deliveries[0][1])
        answer = deliveries[1][1]
        self.assertTrue(answer, "the cached secret answers the challenge")
        self.assertEqual(ntlm_message.decode(answer)[0], AUTHENTICATE)

    def test_the_argument_count_decides_the_kind_of_call(self):
        script = (second_call("early", challenge_text())  # no handshake to answer yet
                  + 'ZEPAUTH_NTLMAUTH four "" x y\n'
                  + "ZEPAUTH_NTLMAUTH again\n"
                  + second_call("blank", '""')
                  + "ZEPAUTH_NTLMAUTH\n")
        run = self.run_ok(script)
        self.assertEqual(run.results(), [EMPTY_RESULT] * 5)
        deliveries = run.deliveries()
        self.assertEqual([name for name, _ in deliveries], ["early", "four", "again", "blank"],
                         "no delivery without a first argument")
        self.assertEqual(deliveries[0][1], "")
        self.assert_negotiate(deliveries[1][1])
        self.assert_negotiate(deliveries[2][1])
        self.assertEqual(deliveries[3][1], "", "an empty challenge is refused")


if __name__ == "__main__":
    unittest.main()

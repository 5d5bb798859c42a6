"""The staged commands through the real DLL and Wine's own NTLM package: an explicit user,
password and domain, a real negotiate message, and a real authenticate message that answers
a challenge made here, the way a server would make it."""

import base64
import os
import unittest

from impacket import ntlm

from zeptest import make_challenge, ntlm_message
from zeptest.zephost import run_script

USER = "alice"
PASSWORD = "s3cret pw"
DOMAIN = "ZEPDOM"


def challenge_text():
    """A stand-alone server's type 2 with a fresh server challenge, as Base64 text."""
    raw = make_challenge.build(make_challenge.DEFAULT_FLAGS, "ZEPTEST", "ZEPSRV", os.urandom(8))
    return base64.b64encode(raw).decode("ascii")


def staged_script(challenge):
    return "\n".join([
        'ZEPAUTH_INIT %s "%s" %s' % (USER, PASSWORD, DOMAIN),
        "ZEPAUTH_FIRSTTOKEN first",
        'ZEPAUTH_SECONDTOKEN %s "not read" answer' % challenge,
        "ZEPAUTH_SHUTDOWN",
    ]) + "\n"


def text_field(message, name, flags):
    """A user or domain field of a type 3, in the character set that the flags chose."""
    raw = message[name]
    return raw.decode("utf-16le" if flags & ntlm.NTLMSSP_NEGOTIATE_UNICODE else "latin-1")


class StagedHandshakeTest(unittest.TestCase):
    def test_explicit_identity_answers_a_challenge_with_a_real_authenticate_message(self):
        run = run_script(staged_script(challenge_text()))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.results(), [
            '@ZEPAUTH_INIT result="init complete" ints=0,0 returned=stored',
            '@ZEPAUTH_FIRSTTOKEN result="" ints=0,0 returned=stored',
            '@ZEPAUTH_SECONDTOKEN result="" ints=0,0 returned=stored',
            '@ZEPAUTH_SHUTDOWN result="" ints=0,0 returned=stored',
        ])
        deliveries = run.deliveries()
        self.assertEqual([name for name, _ in deliveries], ["first", "answer"], run.stdout)

        negotiate_type, _ = ntlm_message.decode(deliveries[0][1])
        self.assertEqual(negotiate_type, 1)

        authenticate_type, raw = ntlm_message.decode(deliveries[1][1])
        self.assertEqual(authenticate_type, 3)
        answer = ntlm.NTLMAuthChallengeResponse()
        answer.fromString(raw)
        flags = answer["flags"]
        self.assertEqual(text_field(answer, "user_name", flags), USER)
        self.assertEqual(text_field(answer, "domain_name", flags), DOMAIN)
        self.assertGreater(len(answer["ntlm"]), 24, "an NTLMv2 response to the challenge")

    def test_a_challenge_the_package_refuses_delivers_the_empty_value(self):
        run = run_script("\n".join([
            'ZEPAUTH_INIT %s "%s" %s' % (USER, PASSWORD, DOMAIN),
            "ZEPAUTH_FIRSTTOKEN first",
            "ZEPAUTH_SECONDTOKEN AAAA x answer",
            "ZEPAUTH_SHUTDOWN",
        ]) + "\n")
        self.assertEqual(run.returncode, 0, run.stderr)
        deliveries = run.deliveries()
        self.assertEqual(len(deliveries), 2, run.stdout)
        self.assertEqual(ntlm_message.decode(deliveries[0][1])[0], 1)
        self.assertEqual(deliveries[1], ("answer", ""))


def identity_script(user, password, domain):
    """An identity's whole handshake, then a good one in the same host."""
    return "\n".join([
        'ZEPAUTH_INIT "%s" "%s" "%s"' % (user, password, domain),
        "ZEPAUTH_FIRSTTOKEN first",
        "ZEPAUTH_SECONDTOKEN %s x answer" % challenge_text(),
        'ZEPAUTH_INIT %s "%s" %s' % (USER, PASSWORD, DOMAIN),
        "ZEPAUTH_FIRSTTOKEN again",
        "ZEPAUTH_SHUTDOWN",
    ]) + "\n"


class IdentityLimitsTest(unittest.TestCase):
    """Windows limits user names and passwords to 256 bytes and domains to 255. Past them the
    platform's package has been seen to corrupt its own heap and take the host down; the
    module refuses such an identity before the package sees it."""

    def run_identity(self, user, password, domain):
        run = run_script(identity_script(user, password, domain))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.results()), 6, "the host ran every command")
        deliveries = dict(run.deliveries())
        self.assertEqual(ntlm_message.decode(deliveries["again"])[0], 1, "the host still works")
        return deliveries

    def test_up_to_the_limits_the_identity_makes_tokens(self):
        user, password, domain = "u" * 256, "p" * 256, "D" * 255
        deliveries = self.run_identity(user, password, domain)
        self.assertEqual(ntlm_message.decode(deliveries["first"])[0], 1)
        kind, raw = ntlm_message.decode(deliveries["answer"])
        self.assertEqual(kind, 3)
        answer = ntlm.NTLMAuthChallengeResponse()
        answer.fromString(raw)
        self.assertEqual(text_field(answer, "user_name", answer["flags"]), user)

    def test_past_the_limits_the_host_survives_and_receives_empty_values(self):
        for user, password, domain in [("alice", "p" * 2000, DOMAIN),
                                       ("alice", "p" * 65536, DOMAIN),
                                       ("u" * 257, PASSWORD, DOMAIN),
                                       ("alice", PASSWORD, "D" * 256)]:
            with self.subTest(user=len(user), password=len(password), domain=len(domain)):
                deliveries = self.run_identity(user, password, domain)
                self.assertEqual(deliveries["first"], "")
                self.assertEqual(deliveries["answer"], "")


if __name__ == "__main__":
    unittest.main()

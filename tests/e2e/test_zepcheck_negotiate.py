#!/usr/bin/python3
"""zepcheck.exe under Wine against acceptors that offer only Negotiate, or only SASL
GSS-SPNEGO: it carries the DLL's raw NTLM messages under them, and its verdict is the
server's own. Accepted with the right password (exit 0), refused with a wrong one (exit 1);
NTLM wherever NTLM is offered too; a SPNEGO-wrapped challenge named, exit 3, with nothing sent
for it; Dovecot's GSS-SPNEGO, which takes Kerberos only, refusing before any challenge with
its cause.

One throw-away Samba domain serves the module; each server is started by its test on
127.0.0.1 and stopped by its PID.
"""

import unittest

from zeptest.acceptors import apache, dovecot, gensec, postfix
from zeptest.zepcheck_runner import StepAssertions, report, run_zepcheck

ACCOUNTS = None
DOMAIN = None


def setUpModule():
    global ACCOUNTS, DOMAIN
    ACCOUNTS = gensec.make_accounts()
    DOMAIN = gensec.provision({ACCOUNTS.user: ACCOUNTS.password})


def tearDownModule():
    DOMAIN.stop()


def zepcheck(*arguments, user=None, password=None):
    user = user or ACCOUNTS.user
    password = password or ACCOUNTS.password
    return run_zepcheck("--user", user, "--domain", ACCOUNTS.domain, *arguments,
                        password=password, watch=password)


class ZepcheckTestCase(StepAssertions, unittest.TestCase):

    def assert_rows(self, url, scheme_line, *extra, refused_by="the server"):
        """The right password accepted, a wrong one refused, each carried under Negotiate."""
        accepted = zepcheck(*extra, url)
        self.assertEqual(accepted.status, 0, report(accepted))
        self.assert_steps_in_order(accepted, [scheme_line, r"Authorization: Negotiate <negotiate> +-> "
                                     r"40[17], [A-Za-z-]+: Negotiate <challenge>",
                                     r"Authorization: Negotiate <authenticate> +-> 200",
                                     r"^verdict: accepted: 200"])
        self.assertNotIn("NTLM <", "\n".join(accepted.lines))
        self.assertEqual(accepted.argv_leaks, [])
        wrong = zepcheck(*extra, url, password=ACCOUNTS.wrong_password)
        self.assertEqual(wrong.status, 1, report(wrong))
        self.assertRegex(wrong.lines[-2], r"^verdict: refused: 40[17] after the answer")
        self.assertIn("likely cause: %s refused the account" % refused_by, wrong.lines[-1])
        return accepted


class GensecNegotiateOnlyTest(ZepcheckTestCase):
    """Samba's GENSEC SPNEGO server behind an HTTP front that offers Negotiate only."""

    def test_accepted_with_the_right_password_and_refused_otherwise(self):
        with gensec.start(DOMAIN) as front:
            self.assert_rows(front.url, r"^  the server's scheme +-> Negotiate: offered without "
                             r"NTLM: the same NTLM messages go under it$")
            unknown = zepcheck(front.url, user=ACCOUNTS.unknown_user)
            self.assertEqual(unknown.status, 1, report(unknown))
            carried = {(r["scheme"], r["token"]) for r in front.requests() if r["token"]}
            self.assertEqual(carried, {("Negotiate", "ntlm-type1"), ("Negotiate", "ntlm-type3")})

    def test_where_both_are_offered_ntlm_is_chosen_unless_asked_otherwise(self):
        with gensec.start(DOMAIN, offers=("negotiate", "ntlm")) as front:
            rows = [([], "NTLM", r"NTLM: both offered; NTLM by --scheme ntlm \(the default\)"),
                    (["--scheme", "negotiate"], "Negotiate",
                     r"Negotiate: both offered; Negotiate by --scheme negotiate")]
            for options, scheme, why in rows:
                with self.subTest(scheme):
                    before = len(front.requests())
                    result = zepcheck(*options, front.url)
                    self.assertEqual(result.status, 0, report(result))
                    self.assert_steps_in_order(result, [r"^  the server's scheme +-> " + why,
                                               r"Authorization: %s <authenticate> +-> 200" % scheme])
                    used = {r["scheme"] for r in front.requests()[before:] if r["token"]}
                    self.assertEqual(used, {scheme})

    def test_a_spnego_wrapped_challenge_is_named_and_gets_nothing(self):
        with gensec.start(DOMAIN, answer="spnego") as front:
            result = zepcheck(front.url)
            self.assertEqual(result.status, 3, report(result))
            self.assertEqual(result.lines[-2],
                             "verdict: the server answered the opening token with a SPNEGO "
                             "answer (negTokenResp, DER beginning 0xa1), not an NTLM challenge")
            self.assertIn("likely cause: the server wants Kerberos or SPNEGO under Negotiate, "
                          "which zepauth does not make", result.lines[-1])
            self.assertNotIn("ZEPAUTH_SECONDTOKEN", result.stdout)
            tokens = [r["token"] for r in front.requests() if r["token"]]
            self.assertEqual(tokens, ["ntlm-type1"], "nothing is sent after the SPNEGO answer")


class ApacheNegotiateOnlyTest(ZepcheckTestCase):
    """Apache with gss-ntlmssp behind a relay that drops its NTLM offer."""

    def test_accepted_with_the_right_password_and_refused_otherwise(self):
        with apache.start_negotiate_only(
                {(ACCOUNTS.domain, ACCOUNTS.user): ACCOUNTS.password}) as server:
            self.assert_rows(server.url, r"^  the server's scheme +-> Negotiate: offered "
                             r"without NTLM")


class SquidNegotiateOnlyTest(ZepcheckTestCase):
    """Squid with only `auth_param negotiate`, its helper on Samba's GENSEC, as --proxy."""

    def test_the_proxy_takes_the_tokens_under_negotiate(self):
        with gensec.start_squid(DOMAIN) as proxy:
            self.assert_rows(proxy.target, r"^  the proxy's scheme +-> Negotiate: offered "
                             r"without NTLM", "--proxy", proxy.url, refused_by="the proxy")


class PostfixGssSpnegoTest(ZepcheckTestCase):
    """Postfix with Cyrus SASL's GSS-SPNEGO over gss-ntlmssp: its extra empty 334 after the
    type 3 is answered with an empty line, and the verdict is the reply to that."""

    def test_accepted_after_the_empty_line_and_refused_otherwise(self):
        with postfix.start_spnego({(ACCOUNTS.domain, ACCOUNTS.user): ACCOUNTS.password}) as mail:
            url = "smtp://127.0.0.1:%d" % mail.port
            accepted = zepcheck(url)
            self.assertEqual(accepted.status, 0, report(accepted))
            self.assert_steps_in_order(accepted, [r"^  mechanism +-> GSS-SPNEGO: offered without NTLM",
                                         r"^  AUTH GSS-SPNEGO +-> 334",
                                         r"^  <negotiate> +-> 334 <challenge>",
                                         r"^  <authenticate> +-> 334 ?$",
                                         r"^  <empty line> +-> 235 ",
                                         r"^verdict: accepted: \"235 "])
            wrong = zepcheck(url, password=ACCOUNTS.wrong_password)
            self.assertEqual(wrong.status, 1, report(wrong))
            self.assertRegex(wrong.lines[-2], r"^verdict: refused: \"535 ")


class DovecotGssSpnegoTest(ZepcheckTestCase):
    """Dovecot 2.3's GSS-SPNEGO takes Kerberos only: it refuses the opening token before any
    challenge, and the cause says so."""

    def test_the_refusal_before_any_challenge_names_its_cause(self):
        with dovecot.start_spnego(ACCOUNTS.password) as server:
            rows = [("imap", server.imap_port, r"^  A2 AUTHENTICATE GSS-SPNEGO +-> \+"),
                    ("pop3", server.pop3_port, r"^  AUTH GSS-SPNEGO +-> \+")]
            for scheme, port, named in rows:
                with self.subTest(scheme):
                    result = zepcheck("%s://127.0.0.1:%d" % (scheme, port))
                    self.assertEqual(result.status, 3, report(result))
                    self.assert_steps_in_order(result, [named, r"^  <negotiate> +-> "])
                    self.assertNotIn("<authenticate>", result.stdout)
                    self.assertEqual(result.lines[-2], "verdict: the server did not answer the "
                                     "opening token with a challenge")
                    self.assertIn("some servers' GSS-SPNEGO takes Kerberos only (Dovecot 2.3's "
                                  "does", result.lines[-1])


if __name__ == "__main__":
    unittest.main()

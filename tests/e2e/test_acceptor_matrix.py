#!/usr/bin/python3
"""The acceptor matrix: the real DLL under Wine, driven as a script drives it, against the NTLM
servers users meet, each started here on 127.0.0.1: our impacket acceptor, Apache with
mod_auth_gssapi and gss-ntlmssp, Squid as an authenticating proxy, and Samba's ntlm_auth
helper. Every acceptor gets the same rows through both command paths: an explicit account is
accepted and named, a wrong password is refused, an accepted authenticate message replayed
against a fresh challenge is refused, and the logged-on user (through the credential-cache
stand-in) is accepted."""

import secrets
import unittest

from zeptest.acceptors import apache, ntlm_acceptor, samba, squid
from zeptest.credential_cache import CredentialCache, logged_on_domain, logged_on_user
from zeptest.script_driver import Server, sent_tokens, single_steps, staged_steps
from zeptest.zephost import Host

DOMAIN = "ZEPTEST"
USER = "alice"
# Letters of Latin-1 and the euro sign: all bytes of the ANSI code page 1252, none ASCII.
LATIN1_USER = "Jürgen"
LATIN1_PASSWORD = "pässwörd€"


class AcceptorRows:
    """The rows of one acceptor. A subclass starts its server in start() and says how to talk
    to it in connect(); accepted is what a server answers to an accepted handshake."""

    accepted = 200
    latin1_user = LATIN1_USER
    # Samba's helper, and Squid through it, check only a password: the logged-on user and
    # the explicit account then share it.
    one_password = False

    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        cls.user_password = cls.password if cls.one_password else secrets.token_urlsafe(12)
        cls.server = cls.start({(DOMAIN, USER): cls.password,
                                (logged_on_domain(), logged_on_user()): cls.user_password})

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connect(self, server=None):
        return Server("127.0.0.1", (server or self.server).port)

    def handshake(self, run, env=None, acceptor=None):
        """Runs run(host, server) on a fresh host and connection; returns its verdict."""
        server = self.connect(acceptor)
        try:
            with Host(env=env) as host:
                return run(host, server)
        finally:
            server.close()

    def explicit(self, password, user=USER):
        return lambda host, server: staged_steps(host, server, (user, password, DOMAIN))

    def logged_on(self, run, password):
        cache = CredentialCache(password)
        try:
            return self.handshake(run, cache.environment())
        finally:
            cache.remove()

    def assert_one_connection(self, verdict):
        if isinstance(verdict.server, Server):
            self.assertEqual(verdict.server.connections(), 1, "the handshake left its connection")

    def test_an_explicit_account_is_accepted_and_named(self):
        verdict = self.handshake(self.explicit(self.password))
        self.assertEqual(verdict.status, self.accepted, verdict.body)
        self.assertEqual(verdict.body.lower(), ("%s\\%s" % (DOMAIN, USER)).lower())
        self.assert_one_connection(verdict)

    def test_an_account_with_latin1_letters_and_the_euro_sign_is_accepted(self):
        user = self.latin1_user
        with self.start({(DOMAIN, user): LATIN1_PASSWORD}) as acceptor:
            verdict = self.handshake(self.explicit(LATIN1_PASSWORD, user), acceptor=acceptor)
            refused = self.handshake(self.explicit(LATIN1_PASSWORD.replace("€", "E"), user),
                                     acceptor=acceptor)
        self.assertEqual(verdict.status, self.accepted, verdict.body)
        self.assertEqual(verdict.body, "%s\\%s" % (DOMAIN, user))
        # Only the euro sign differs: it reached the acceptor as itself.
        self.assertEqual(refused.status, self.connect().refused, refused.body)

    def test_the_logged_on_user_is_accepted_through_both_paths(self):
        paths = [("ZEPAUTH_NTLMAUTH", single_steps), ("staged, no identity", staged_steps)]
        for name, run in paths:
            with self.subTest(name):
                verdict = self.logged_on(run, self.user_password)
                self.assertEqual(verdict.status, self.accepted, verdict.body)
                self.assertEqual(verdict.body.lower(),
                                 ("%s\\%s" % (logged_on_domain(), logged_on_user())).lower())
                self.assert_one_connection(verdict)

    def test_a_wrong_password_is_refused_through_both_paths(self):
        wrong = self.password + "x"
        paths = [("staged, explicit", lambda: self.handshake(self.explicit(wrong))),
                 ("ZEPAUTH_NTLMAUTH, stale cache", lambda: self.logged_on(single_steps, wrong))]
        for name, run in paths:
            with self.subTest(name):
                verdict = run()
                self.assertEqual(verdict.status, self.connect().refused, verdict.body)

    def test_an_accepted_answer_replayed_against_a_fresh_challenge_is_refused(self):
        paths = [("staged, explicit", lambda: self.handshake(self.explicit(self.password))),
                 ("ZEPAUTH_NTLMAUTH", lambda: self.logged_on(single_steps, self.user_password))]
        for name, run in paths:
            with self.subTest(name):
                verdict = run()
                self.assertEqual(verdict.status, self.accepted, verdict.body)
                opening, answer = sent_tokens(verdict)
                replay = self.connect()
                try:
                    replay.challenge_for(opening)
                    status, _ = replay.verdict_for(answer)
                finally:
                    replay.close()
                self.assertEqual(status, replay.refused)


class ImpacketTest(AcceptorRows, unittest.TestCase):
    start = staticmethod(ntlm_acceptor.start)

    def test_under_an_ascii_locale_the_latin1_letters_arrive_as_question_marks(self):
        # Why the driver sets a UTF-8 locale for Wine: the ANSI code page is 1252 either way,
        # but Wine hands the names to ntlm_auth in the locale's Unix character set.
        with self.start({(DOMAIN, LATIN1_USER): LATIN1_PASSWORD}) as acceptor:
            verdict = self.handshake(self.explicit(LATIN1_PASSWORD, LATIN1_USER),
                                     {"LC_ALL": "C"}, acceptor)
            arrived = acceptor.verdicts_snapshot()[-1]
        self.assertEqual(verdict.status, 401)
        self.assertEqual((arrived.user, arrived.reason), ("J?rgen", "unknown-user"))


class ApacheTest(AcceptorRows, unittest.TestCase):
    start = staticmethod(apache.start)
    # gss-ntlmssp (1.2) refuses every account name outside ASCII, even when it matches the
    # user file byte for byte, while impacket and Samba accept the same messages: its
    # NTLMv2 key for such a name differs. The password keeps its Latin-1 letters and euro.
    latin1_user = "Jurgen"


class SquidTest(AcceptorRows, unittest.TestCase):
    one_password = True

    @staticmethod
    def start(accounts):
        return squid.start(next(iter(accounts.values())))

    def connect(self, server=None):
        server = server or self.server
        return Server("127.0.0.1", server.port, target=server.target)

    def test_a_proxy_client_authenticates_its_keep_alive_connection_through_the_407_flow(self):
        proxy = self.connect()
        try:
            refused = proxy.get()
            with Host() as host:
                verdict = staged_steps(host, proxy, (USER, self.password, DOMAIN))
            # The connection stays authenticated: later requests need no handshake.
            later = [proxy.get() for _ in range(2)]
        finally:
            proxy.close()
        self.assertEqual(refused[:2], (407, "NTLM"))
        self.assertEqual(verdict.status, 200, verdict.body)
        account = "%s\\%s" % (DOMAIN, USER)
        self.assertEqual(later, [(200, "", account)] * 2)
        self.assertEqual(proxy.connections(), 1, proxy.client_ports)


class SambaHelperRows(AcceptorRows):
    accepted = "AF"
    one_password = True
    protocol = None

    @classmethod
    def start(cls, accounts):
        return samba.start(next(iter(accounts.values())), cls.protocol)

    def connect(self, server=None):
        return samba.Exchange(server or self.server)


class SambaSquidProtocolTest(SambaHelperRows, unittest.TestCase):
    protocol = samba.SQUID_PROTOCOL


class SambaSpnegoProtocolTest(SambaHelperRows, unittest.TestCase):
    protocol = samba.SPNEGO_PROTOCOL


if __name__ == "__main__":
    unittest.main()

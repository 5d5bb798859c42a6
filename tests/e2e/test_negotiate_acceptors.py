#!/usr/bin/python3
"""Acceptors that offer only Negotiate, or only SASL GSS-SPNEGO, proven with the DLL's own
tokens: zephost runs the staged commands under Wine, and a small client carries the opening
token and the answer under `Negotiate` (or `AUTH GSS-SPNEGO`), as a script would. Each
acceptor takes the raw NTLM messages: the right password is accepted, a wrong one and an
unknown user are refused.

- Samba's GENSEC (gensec.py) behind an HTTP front offering Negotiate only, with GENSEC's
  "spnego" and its "ntlmssp" mechanism; the same front offering NTLM as well, and one that
  wraps its challenge in SPNEGO.
- Apache with gss-ntlmssp behind a relay that drops its NTLM offer.
- Squid with only `auth_param negotiate`, its helper on the same GENSEC.
- Postfix with Cyrus SASL's GSS-SPNEGO over gss-ntlmssp, with its extra empty 334.

And one that does not: Dovecot 2.3's GSS-SPNEGO (through Samba's helper) refuses the opening
token, before any challenge; its answer is pinned here.

One domain serves the whole module (provisioned in about 2 s); each server is started once per
class and stopped by its PID.
"""

import base64
import http.client
import time
import unittest

from zeptest import mail_client
from zeptest.acceptors import apache, dovecot, gensec, postfix
from zeptest.script_driver import finish
from zeptest.zephost import Host, HostError, delivered

HTTP_TIMEOUT = 30.0
NTLMSSP = b"NTLMSSP\0"
# A password beyond ASCII, of the ANSI code page (1252) that zephost's script lines use.
LATIN1_USER = "carol"
LATIN1_PASSWORD = "Pässwort1"

ACCOUNTS = None
DOMAIN = None
# How long each fixture took to start, for the log.
STARTS = {}


def timed(name, start):
    began = time.monotonic()
    server = start()
    STARTS[name] = time.monotonic() - began
    return server


def setUpModule():
    global ACCOUNTS, DOMAIN
    ACCOUNTS = gensec.make_accounts()
    DOMAIN = timed("samba domain", lambda: gensec.provision(
        {ACCOUNTS.user: ACCOUNTS.password, LATIN1_USER: LATIN1_PASSWORD}))


def tearDownModule():
    DOMAIN.stop()
    print("\nstart times: %s" % ", ".join("%s %.2f s" % item for item in STARTS.items()))


def offers(response, header):
    return response.headers.get_all(header) or []


class NegotiateClient:
    """One keep-alive connection, the tokens carried under one scheme (Negotiate unless
    told), to a web server or, with a target, a proxy (407 and Proxy-Authenticate)."""

    def __init__(self, port, path="/protected", target=None, scheme="Negotiate"):
        self._connection = http.client.HTTPConnection("127.0.0.1", port, timeout=HTTP_TIMEOUT)
        self._path = target or path
        self.scheme = scheme
        self.refused = 407 if target else 401
        self._credentials = "Proxy-Authorization" if target else "Authorization"
        self._offers = "Proxy-Authenticate" if target else "WWW-Authenticate"
        self.offered = None
        self.final = None
        self.ports = set()

    def get(self, token=None):
        headers = {self._credentials: "%s %s" % (self.scheme, token)} if token else {}
        self._connection.request("GET", self._path, headers=headers)
        self.ports.add(self._connection.sock.getsockname()[1])
        response = self._connection.getresponse()
        body = response.read().decode("utf-8", "replace")
        return response, body

    def challenge_for(self, negotiate):
        """The opening token under the scheme; returns the challenge as Base64 text."""
        response, _ = self.get()
        self.offered = offers(response, self._offers)
        if response.status != self.refused:
            raise HostError("no %d for a request without a token: %d"
                            % (self.refused, response.status))
        response, _ = self.get(negotiate)
        found = [o for o in offers(response, self._offers)
                 if o.split(" ", 1)[0].lower() == self.scheme.lower()]
        if response.status != self.refused or len(found) != 1 or " " not in found[0]:
            raise HostError("no challenge for the opening token: %d %r"
                            % (response.status, offers(response, self._offers)))
        return found[0].split(" ", 1)[1].strip()

    def verdict_for(self, answer):
        response, body = self.get(answer)
        final = [o for o in offers(response, self._offers)
                 if o.split(" ", 1)[0].lower() == self.scheme.lower() and " " in o]
        self.final = final[0] if final else None
        return response.status, body

    def close(self):
        self._connection.close()


class SpnegoSmtp(mail_client.Smtp):
    """SMTP AUTH GSS-SPNEGO with the raw NTLM tokens: "334 " to the mechanism's name, the
    type 2 in the 334 to the type 1, and, after the type 3, one more empty 334 that an empty
    line answers before the 235 or 535."""

    extra_continuation = None

    def challenge_for(self, negotiate):
        self.open()
        self.offered = self.mechanisms()
        if "GSS-SPNEGO" not in self.offered:
            raise mail_client.MailError("no GSS-SPNEGO offered: %r" % self.received)
        self.send("AUTH GSS-SPNEGO")
        if self.continuation() != "":
            raise mail_client.MailError("not an empty 334: %r" % self.received[-1])
        self.send(negotiate)
        self.challenge = self.continuation()
        return self.challenge

    def verdict_for(self, answer):
        self.send(answer)
        code, texts = self.reply()
        self.extra_continuation = code == "334"
        if code == "334":
            if texts[-1].strip():
                raise mail_client.MailError("a token after the type 3: %r" % self.received[-1])
            self.send("")
            code, texts = self.reply()
        return code, "%s %s" % (code, texts[-1])


def handshake(host, server, user, password, domain=None):
    """A whole staged handshake of the DLL, its tokens carried by server; the verdict."""
    steps = [host.run("ZEPAUTH_INIT", user, password, domain or ACCOUNTS.domain),
             host.run("ZEPAUTH_FIRSTTOKEN", "negotiate")]
    try:
        challenge = server.challenge_for(delivered(steps[-1], "negotiate"))
        steps.append(host.run("ZEPAUTH_SECONDTOKEN", challenge, "", "authenticate"))
        return finish(server, delivered(steps[-1], "authenticate"), steps)
    finally:
        host.run("ZEPAUTH_SHUTDOWN")
        server.close()


class Rows:
    """Right password, wrong password, unknown user: the three rows of every acceptor. A
    subclass starts its server in start() and makes a client in client()."""

    accepted = 200

    @classmethod
    def setUpClass(cls):
        cls.server = timed(cls.__name__, cls.start)
        cls.host = Host()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.server.stop()

    def client(self):
        return NegotiateClient(self.server.port)

    def assert_rows(self, client=None, accepted_as=None):
        client = client or self.client
        rows = [("right password", ACCOUNTS.user, ACCOUNTS.password, self.accepted),
                ("wrong password", ACCOUNTS.user, ACCOUNTS.wrong_password, None),
                ("unknown user", ACCOUNTS.unknown_user, ACCOUNTS.password, None)]
        for name, user, password, expected in rows:
            with self.subTest(name):
                server = client()
                verdict = handshake(self.host, server, user, password)
                self.assertEqual(verdict.status, expected or server.refused, verdict.body)
                if expected and accepted_as:
                    self.assertEqual(verdict.body, accepted_as)
                self.check_carried(server, verdict)

    def check_carried(self, server, verdict):
        """What a client saw of a handshake, beyond its verdict."""


class HttpRows(Rows):
    offered = ["Negotiate"]

    def check_carried(self, server, verdict):
        self.assertEqual(server.offered, self.offered)
        self.assertEqual(len(server.ports), 1, "the handshake left its connection")
        # A raw type 3 is accepted with no final token.
        self.assertIsNone(server.final)


class SambaFrontTest(HttpRows, unittest.TestCase):
    """The DLL row: zephost's tokens under Negotiate to the Samba front, which answers 200."""

    @staticmethod
    def start():
        return gensec.start(DOMAIN)

    def test_the_dlls_tokens_under_negotiate_are_accepted_and_refused_by_gensec_spnego(self):
        before = len(self.server.requests())
        self.assert_rows(accepted_as="%s\\%s" % (ACCOUNTS.domain, ACCOUNTS.user))
        carried = [(r["scheme"], r["token"], r["answer"], r.get("sent"))
                   for r in self.server.requests()[before:] if r["token"]]
        # Each raw type 1 got a raw type 2 back.
        challenged = ("Negotiate", "ntlm-type1", 401, "ntlm-type2")
        self.assertEqual(carried, [challenged, ("Negotiate", "ntlm-type3", 200, None),
                                   challenged, ("Negotiate", "ntlm-type3", 401, None),
                                   challenged, ("Negotiate", "ntlm-type3", 401, None)])

    def test_gensecs_ntlmssp_mechanism_takes_the_same_tokens(self):
        with gensec.start(DOMAIN, mech="ntlmssp") as front:
            self.assert_rows(lambda: NegotiateClient(front.port))

    def test_what_is_not_a_token_of_an_offered_scheme_gets_the_bare_offer_again(self):
        type3 = base64.b64encode(NTLMSSP + b"\x03\0\0\0" + bytes(80)).decode("ascii")
        rows = [("not Base64", "Negotiate !!!!"),
                ("no token", "Negotiate"),
                ("a scheme not offered", "NTLM TlRMTVNTUAABAAAAB4IIogAAAAAAAAAAAAAAAAAAAAA="),
                ("Basic", "Basic YWxpY2U6cHc="),
                ("not an NTLM message", "Negotiate " + base64.b64encode(b"hello").decode()),
                ("a type 3 with no type 1 before it", "Negotiate " + type3),
                ("a token past the limit", "Negotiate " + "A" * (20 * 1024))]
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port,
                                                timeout=HTTP_TIMEOUT)
        try:
            for name, value in rows:
                with self.subTest(name):
                    connection.request("GET", "/protected", headers={"Authorization": value})
                    response = connection.getresponse()
                    response.read()
                    self.assertEqual(response.status, 401)
                    self.assertEqual(offers(response, "WWW-Authenticate"), ["Negotiate"])
        finally:
            connection.close()

    def test_a_password_beyond_ascii_reaches_gensec_as_itself(self):
        verdict = handshake(self.host, self.client(), LATIN1_USER, LATIN1_PASSWORD)
        self.assertEqual(verdict.status, 200, verdict.body)
        refused = handshake(self.host, self.client(), LATIN1_USER,
                            LATIN1_PASSWORD.replace("ä", "a"))
        self.assertEqual(refused.status, 401, refused.body)


class SambaFrontBothTest(HttpRows, unittest.TestCase):
    """The front offering both schemes: it takes the tokens under either, and its log says
    which one a client chose."""

    offered = ["Negotiate", "NTLM"]

    @staticmethod
    def start():
        return gensec.start(DOMAIN, offers=("negotiate", "ntlm"))

    def test_either_scheme_is_taken_and_the_log_names_the_one_used(self):
        for scheme in ("NTLM", "Negotiate"):
            with self.subTest(scheme):
                before = len(self.server.requests())
                self.assert_rows(lambda: NegotiateClient(self.server.port, scheme=scheme))
                used = {r["scheme"] for r in self.server.requests()[before:] if r["token"]}
                self.assertEqual(used, {scheme})


class SambaFrontSpnegoAnswerTest(HttpRows, unittest.TestCase):
    """The front whose challenge is a SPNEGO negTokenResp: DER, first byte 0xa1, around the
    NTLM type 2. A client that unwraps it could still go on; zepcheck must not."""

    @staticmethod
    def start():
        return gensec.start(DOMAIN, answer="spnego")

    def test_a_raw_type_1_gets_a_spnego_wrapped_type_2(self):
        server = self.client()
        self.host.run("ZEPAUTH_INIT", ACCOUNTS.user, ACCOUNTS.password, ACCOUNTS.domain)
        try:
            opening = delivered(self.host.run("ZEPAUTH_FIRSTTOKEN", "negotiate"), "negotiate")
            challenge = base64.b64decode(server.challenge_for(opening))
            self.assertEqual(challenge[:1], b"\xa1")
            inner = challenge[challenge.index(NTLMSSP):]
            self.assertEqual(inner[8:12], b"\x02\0\0\0")
            # The wrapped message is the server's live challenge.
            answer = delivered(self.host.run(
                "ZEPAUTH_SECONDTOKEN", base64.b64encode(inner).decode("ascii"), "",
                "authenticate"), "authenticate")
            status, body = server.verdict_for(answer)
        finally:
            self.host.run("ZEPAUTH_SHUTDOWN")
            server.close()
        self.assertEqual(status, 200, body)
        self.assertEqual(server.offered, ["Negotiate"])


class ApacheNegotiateOnlyTest(HttpRows, unittest.TestCase):

    @staticmethod
    def start():
        return apache.start_negotiate_only({(ACCOUNTS.domain, ACCOUNTS.user): ACCOUNTS.password})

    def test_the_dlls_tokens_under_negotiate_are_accepted_and_refused_by_gss_ntlmssp(self):
        self.assert_rows(accepted_as="%s\\%s" % (ACCOUNTS.domain, ACCOUNTS.user))

    def test_the_apache_behind_offers_ntlm_and_the_relay_drops_only_that(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.apache.port,
                                                timeout=HTTP_TIMEOUT)
        try:
            connection.request("GET", "/protected")
            response = connection.getresponse()
            response.read()
        finally:
            connection.close()
        self.assertEqual(offers(response, "WWW-Authenticate"), ["Negotiate", "NTLM"])


class SquidNegotiateOnlyTest(HttpRows, unittest.TestCase):

    @staticmethod
    def start():
        return gensec.start_squid(DOMAIN)

    def client(self):
        return NegotiateClient(self.server.port, target=self.server.target)

    def test_the_dlls_tokens_under_negotiate_pass_the_proxy_or_get_its_407(self):
        self.assert_rows(accepted_as="%s\\%s" % (ACCOUNTS.domain, ACCOUNTS.user))
        handed = [(r["request"], r["token"], r["outcome"])
                  for r in self.server.helper_requests()]
        self.assertEqual(handed, [("YR", "ntlm-type1", "challenge"),
                                  ("KK", "ntlm-type3", "accepted"),
                                  ("YR", "ntlm-type1", "challenge"),
                                  ("KK", "ntlm-type3", "refused"),
                                  ("YR", "ntlm-type1", "challenge"),
                                  ("KK", "ntlm-type3", "refused")])


class PostfixGssSpnegoTest(Rows, unittest.TestCase):
    accepted = "235"

    @staticmethod
    def start():
        return postfix.start_spnego({(ACCOUNTS.domain, ACCOUNTS.user): ACCOUNTS.password})

    def client(self):
        return SpnegoSmtp("127.0.0.1", self.server.port)

    def check_carried(self, server, verdict):
        self.assertIn("GSS-SPNEGO", server.offered)
        self.assertNotIn("NTLM", server.offered)
        # The challenge is a raw type 2, with the target information of an NTLMv2 answer.
        self.assertEqual(base64.b64decode(server.challenge)[:12], NTLMSSP + b"\x02\0\0\0")
        # Cyrus's empty 334 after the type 3 comes before the 235 only.
        self.assertEqual(server.extra_continuation, verdict.status == "235")

    def test_the_dlls_tokens_under_gss_spnego_are_accepted_and_refused(self):
        self.assert_rows()


class DovecotGssSpnegoTest(unittest.TestCase):
    """Dovecot offering GSS-SPNEGO only: the DLL's type 1 under it gets the refusal line
    straight after the empty continuation, no challenge, on IMAP and POP3 alike."""

    @classmethod
    def setUpClass(cls):
        cls.server = timed(cls.__name__, lambda: dovecot.start_spnego(ACCOUNTS.password))
        cls.host = Host()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.server.stop()

    def test_the_dlls_opening_token_is_refused_before_any_challenge(self):
        self.host.run("ZEPAUTH_INIT", ACCOUNTS.user, ACCOUNTS.password, ACCOUNTS.domain)
        try:
            opening = delivered(self.host.run("ZEPAUTH_FIRSTTOKEN", "negotiate"), "negotiate")
        finally:
            self.host.run("ZEPAUTH_SHUTDOWN")
        rows = [(mail_client.Imap, self.server.imap_port, "A2 AUTHENTICATE GSS-SPNEGO",
                 "A2 NO [AUTHENTICATIONFAILED] Authentication failed."),
                (mail_client.Pop3, self.server.pop3_port, "AUTH GSS-SPNEGO",
                 "-ERR [AUTH] Authentication failed.")]
        for session_type, port, command, refusal in rows:
            with self.subTest(session_type.__name__):
                session = session_type("127.0.0.1", port)
                try:
                    session.open()
                    self.assertEqual(session.mechanisms(), ["GSS-SPNEGO"])
                    session.send(command)
                    self.assertEqual(session.continuation(), "")
                    session.send(opening)
                    self.assertEqual(session.read(), refusal)
                finally:
                    session.close()


if __name__ == "__main__":
    unittest.main()

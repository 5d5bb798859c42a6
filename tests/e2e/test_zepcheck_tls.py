#!/usr/bin/python3
"""zepcheck.exe under Wine over HTTPS, with Wine's Schannel (on GnuTLS): Apache with mod_ssl and
gss-ntlmssp behind the test CA's certificates, Squid tunnelling an NTLM-authenticated CONNECT
to that Apache, the channel-binding acceptor that requires the binding of its own
certificate, and servers that misbehave inside the TLS records. The CA is made for the run; nothing is added to the machine's trust."""

import collections
import re
import secrets
import time
import unittest

from zeptest.acceptors import (apache, certificates, channel_binding, squid, stream_servers,
                               tls_hostile)
from zeptest.zepcheck_runner import StepAssertions, report, run_zepcheck

ACCOUNT = ("ZEPTEST", "alice")
EXPLICIT = ["--user", "alice", "--domain", "ZEPTEST"]
# The body as the output filter shows it: its backslash escaped.
ACCEPTED = "verdict: accepted: 200 OK \"ZEPTEST\\\\alice\"; the handshake stayed on connection 1"
REFUSED_CERTIFICATE = "verdict: the server's certificate is refused"
# On standard error, never among the step lines.
WARNING = ("zepcheck: warning: --insecure: the server's certificate is not verified; anyone "
           "between "
           "zepcheck and the server could have answered")
# Wine's Schannel takes SCH_CREDENTIALS, the settings that can offer TLS 1.3.
SETTINGS = "; Schannel settings SCH_CREDENTIALS"
TLS_LINE = (r"^  TLS with %s +-> TLS 1\.[23], [^;]+; certificate \"CN=%s\", issued by \"CN=%s\", "
            r"expires \d{4}-\d\d-\d\d; %s" + re.escape(SETTINGS) + "$")
VERIFIED = "verified, revocation not checked: the certificate names no source for it"
EXTENDED_PROTECTION = ("; or, since the answer went over TLS, the server requires channel "
                       "binding (Extended Protection), which zepauth's answers do not carry")


class ApacheTlsTest(StepAssertions, unittest.TestCase):
    """Apache over TLS, one server per certificate of the test CA."""

    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        cls.made = certificates.make()
        cls.addClassCleanup(cls.made.remove)
        cls.servers = {}
        for name in ("good", "other_name", "expired", "self_signed"):
            server = apache.start({ACCOUNT: cls.password}, tls=getattr(cls.made, name))
            cls.addClassCleanup(server.stop)
            cls.servers[name] = server

    def check(self, server, *options, password=None, host="127.0.0.1"):
        url = self.servers[server].url.replace("127.0.0.1", host)
        password = self.password if password is None else password
        return run_zepcheck(*(EXPLICIT + list(options) + [url]), password=password,
                            watch=password)

    def authority(self, server, host="127.0.0.1"):
        return re.escape("%s:%d" % (host, self.servers[server].port))

    def test_accepted_with_the_ca_given_by_cacert(self):
        cases = [("PEM, by address", self.made.ca, "127.0.0.1"),
                 ("DER, by address", self.made.ca_der, "127.0.0.1"),
                 ("PEM, by name", self.made.ca, "localhost")]
        for name, ca, host in cases:
            with self.subTest(name):
                result = self.check("good", "--cacert", ca, host=host)
                self.assertEqual(result.status, 0, report(result))
                self.assert_steps_in_order(result, [
                    TLS_LINE % (self.authority("good", host), "localhost", "zepauth Test CA",
                                re.escape(VERIFIED)),
                    r"^  GET /protected +-> 401, WWW-Authenticate: Negotiate, NTLM \(connection 1 "
                    r"to %s, local port \d+\)$" % self.authority("good", host),
                    r"Authorization: NTLM <authenticate> +-> 200 OK"])
                self.assertEqual(result.lines[-1], ACCEPTED)
                self.assertNotIn(WARNING, result.stderr)
                self.assertEqual(result.argv_leaks, [])

    def test_accepted_with_insecure_and_its_warning(self):
        result = self.check("self_signed", "--insecure")
        self.assertEqual(result.status, 0, report(result))
        self.assertIn(WARNING, result.stderr.splitlines())
        self.assertFalse([line for line in result.lines if "warning" in line], report(result))
        self.assert_steps_in_order(result, [
            TLS_LINE % (self.authority("self_signed"), "localhost", "localhost",
                        re.escape("NOT verified (--insecure)"))])
        self.assertEqual(result.lines[-1], ACCEPTED)

    def test_a_refused_certificate_stops_the_check_with_the_reason(self):
        ca = ["--cacert", self.made.ca]
        cases = [
            ("the CA not given", "good", [],
             "it was issued by \"CN=zepauth Test CA\", which this machine does not trust"),
            ("a certificate for another name", "other_name", ca,
             "the certificate names www.example.test, not 127.0.0.1: "),
            ("an expired certificate", "expired", ca,
             "it expired on %s: the server needs a new certificate" % certificates.EXPIRED_DATE),
            ("a self-signed certificate", "self_signed", [],
             "it is self-signed by \"CN=localhost\", which this machine does not trust"),
        ]
        for name, server, options, reason in cases:
            with self.subTest(name):
                result = self.check(server, *options)
                self.assertEqual(result.status, 2, report(result))
                self.assert_steps_in_order(result, [
                    r"^  TLS with %s +-> .*; REFUSED%s$" % (self.authority(server),
                                                             re.escape(SETTINGS)),
                    r"^  GET /protected +-> not sent$"])
                self.assertEqual(result.lines[-2], REFUSED_CERTIFICATE)
                self.assertTrue(result.lines[-1].startswith("likely cause: " + reason),
                                report(result))

    def test_a_name_that_the_certificate_does_not_hold_is_refused_with_the_ca_given(self):
        # The CA given with --cacert vouches for the chain, never for the name: a URL by
        # name is held to the certificate's names as one by address is.
        result = self.check("other_name", "--cacert", self.made.ca, host="localhost")
        self.assertEqual(result.status, 2, report(result))
        self.assertEqual(result.lines[-2], REFUSED_CERTIFICATE, report(result))
        self.assertTrue(result.lines[-1].startswith(
            "likely cause: the certificate names www.example.test, not localhost: "),
            report(result))

    def test_a_wrong_password_is_refused_naming_channel_binding_beside_it(self):
        wrong = self.password + "x"
        result = self.check("good", "--cacert", self.made.ca, password=wrong)
        self.assertEqual(result.status, 1, report(result))
        self.assertEqual(result.lines[-2], "verdict: refused: 401 after the answer; the "
                                           "handshake stayed on connection 1")
        self.assertTrue(result.lines[-1].startswith(
            "likely cause: the server refused the account or password: check the password, and "
            "whether the account is locked, expired or barred from this server; the server's "
            "log says which" + EXTENDED_PROTECTION),
            report(result))
        self.assertNotIn(wrong, report(result))
        self.assertEqual(result.argv_leaks, [])


class SquidTunnelTest(StepAssertions, unittest.TestCase):
    """Squid asks for NTLM on the CONNECT and tunnels to Apache over TLS, which asks again."""

    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        cls.made = certificates.make()
        cls.addClassCleanup(cls.made.remove)
        cls.server = apache.start({ACCOUNT: cls.password}, tls=cls.made.good)
        cls.addClassCleanup(cls.server.stop)
        # Samba's helper behind Squid checks the password only: the same one.
        cls.proxy = squid.start(cls.password)
        cls.addClassCleanup(cls.proxy.stop)
        cls.authority = "127.0.0.1:%d" % cls.server.port

    def check(self, password):
        return run_zepcheck(*(EXPLICIT + ["--cacert", self.made.ca, "--proxy",
                                          "127.0.0.1:%d" % self.proxy.port, self.server.url]),
                            password=password, watch=password)

    def connect_ports_after(self, seen, count):
        """The client ports of the CONNECTs that Squid logged after the first seen ones; its
        log is written a moment after each answer."""
        deadline = time.monotonic() + 10
        while True:
            ports = self.proxy.client_ports(self.authority)[seen:]
            if len(ports) >= count or time.monotonic() > deadline:
                return ports
            time.sleep(0.05)

    def test_both_handshakes_are_accepted_on_one_connection(self):
        seen = len(self.proxy.client_ports(self.authority))
        result = self.check(self.password)
        self.assertEqual(result.status, 0, report(result))
        authority = re.escape(self.authority)
        self.assert_steps_in_order(result, [
            r"^zepcheck: %s through the proxy 127\.0\.0\.1:%d, " % (re.escape(self.server.url),
                                                                    self.proxy.port),
            r"^  CONNECT %s +-> 407, Proxy-Authenticate: NTLM \(connection 1 to "
            r"127\.0\.0\.1:%d, local port \d+\)$" % (authority, self.proxy.port),
            r"^  ZEPAUTH_INIT alice <password> ZEPTEST +-> \"init complete\"$",
            r"^  CONNECT %s, Proxy-Authorization: NTLM <negotiate> +-> 407, Proxy-Authenticate: "
            r"NTLM <challenge> \(connection 1\)$" % authority,
            r"^  the proxy's challenge +-> challenge \(type 2\)",
            r"^  CONNECT %s, Proxy-Authorization: NTLM <authenticate> +-> 200 " % authority,
            r"^  ZEPAUTH_SHUTDOWN ",
            r"^proxy: accepted: 200 .*; the handshake stayed on connection 1$",
            TLS_LINE % (authority, "localhost", "zepauth Test CA", re.escape(VERIFIED)),
            r"^  GET /protected +-> 401, WWW-Authenticate: Negotiate, NTLM \(connection 1\)$",
            r"^  ZEPAUTH_INIT alice <password> ZEPTEST +-> \"init complete\"$",
            r"^  the server's challenge +-> challenge \(type 2\)",
            r"^  GET /protected, Authorization: NTLM <authenticate> +-> 200 OK",
            r"^  ZEPAUTH_SHUTDOWN "])
        self.assertEqual(result.lines[-1], ACCEPTED)
        port = int(re.search(r"local port (\d+)", "\n".join(result.lines)).group(1))
        # Squid's own log: the three CONNECTs came from the port that zepcheck reports.
        self.assertEqual(self.connect_ports_after(seen, 3), [port] * 3)
        self.assertEqual(result.argv_leaks, [])

    def test_a_wrong_password_is_refused_by_the_proxy(self):
        wrong = self.password + "x"
        result = self.check(wrong)
        self.assertEqual(result.status, 1, report(result))
        self.assertEqual(result.lines[-2:], [
            "verdict: refused: 407 after the answer; the handshake stayed on connection 1",
            "likely cause: the proxy refused the account or password: check the proxy's "
            "account: the one given with --user, which the proxy checks against its own domain "
            "or users; the proxy's log says why"])
        self.assertFalse([line for line in result.lines if line.startswith("  TLS with")])
        self.assertNotIn(wrong, report(result))
        self.assertEqual(result.argv_leaks, [])


class ChannelBindingTest(unittest.TestCase):
    """A server that requires the TLS channel binding (Extended Protection) refuses the
    module's answers, whose bindings are empty, even with the right password."""

    def test_the_right_password_is_refused_and_channel_binding_named(self):
        password = secrets.token_urlsafe(12)
        made = certificates.make()
        self.addCleanup(made.remove)
        with channel_binding.start({ACCOUNT: password}, made.good) as server:
            result = run_zepcheck(*(EXPLICIT + ["--cacert", made.ca, server.url]),
                                  password=password, watch=password)
            verdicts = server.verdicts_snapshot()
        self.assertEqual(result.status, 1, report(result))
        self.assertEqual([(v.user, v.reason) for v in verdicts],
                         [("alice", "no-channel-binding")])
        cause = result.lines[-1]
        self.assertTrue(cause.startswith("likely cause: the server refused the account or "
                                         "password: check the password, and whether the account "
                                         "is locked, expired or barred from this server; the "
                                         "server's log says which" + EXTENDED_PROTECTION),
                        report(result))
        self.assertIn("the server's Extended Protection setting", cause)
        self.assertEqual(result.argv_leaks, [])


class TlsTransportTest(StepAssertions, unittest.TestCase):
    """What carries the bytes: openssl's own TLS server with one TLS version each, a proxy that
    answers CONNECT as HTTP/1.0 does, a handshake that arrives in small pieces, a body ended
    by the close, and ports that speak plain text where TLS was asked for."""

    @classmethod
    def setUpClass(cls):
        cls.made = certificates.make()
        cls.addClassCleanup(cls.made.remove)
        cls.tls12 = stream_servers.start_openssl(cls.made.good, "tls1_2")
        cls.addClassCleanup(cls.tls12.stop)

    def serve(self, server):
        self.addCleanup(server.stop)
        return server

    def check(self, *arguments):
        return run_zepcheck(*(EXPLICIT + ["--cacert", self.made.ca] + list(arguments)),
                            password="unused")

    def assert_status_page_read(self, result, port):
        """s_server's status page: a 200 without a length, ended by close_notify, to a URL
        that asks for no authentication: read whole, and nothing checked (exit 3)."""
        self.assertEqual(result.status, 3, report(result))
        self.assert_steps_in_order(result, [
            TLS_LINE % (re.escape("127.0.0.1:%d" % port), "localhost", "zepauth Test CA",
                        re.escape(VERIFIED)),
            r"^  GET / +-> 200 ok .*closed by the peer\)$"])
        self.assertEqual(result.lines[-2],
                         "verdict: nothing was checked: the URL asks for no authentication")
        self.assertTrue(result.lines[-1].startswith(
            "likely cause: the first answer is 200 ok \"<HTML>"), report(result))

    def test_a_body_that_ends_with_close_notify_is_whole(self):
        self.assert_status_page_read(self.check(self.tls12.url), self.tls12.port)

    def test_an_http10_proxys_200_opens_the_tunnel(self):
        proxy = self.serve(stream_servers.ConnectProxy(
            self.tls12.port, b"HTTP/1.0 200 Connection established\r\n\r\n"))
        result = self.check("--proxy", "127.0.0.1:%d" % proxy.port, self.tls12.url)
        self.assertEqual(proxy.requests, ["CONNECT 127.0.0.1:%d HTTP/1.1" % self.tls12.port])
        self.assert_steps_in_order(result, [
            r"^  CONNECT 127\.0\.0\.1:%d +-> 200 Connection established" % self.tls12.port,
            r"^proxy: no authentication was asked for: 200 Connection established$"])
        self.assert_status_page_read(result, self.tls12.port)

    def test_a_handshake_in_16_byte_pieces_every_5_ms(self):
        relay = self.serve(stream_servers.Relay(self.tls12.port, 16, 0.005))
        result = self.check("https://127.0.0.1:%d/" % relay.port)
        self.assert_status_page_read(result, relay.port)

    def test_a_plain_text_body_ended_by_the_close(self):
        server = self.serve(stream_servers.PlainServer(
            answer=b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nno login here"))
        result = run_zepcheck(*(EXPLICIT + ["http://127.0.0.1:%d/" % server.port]),
                              password="unused")
        self.assertEqual(result.status, 3, report(result))
        self.assert_steps_in_order(result, [r"^  GET / +-> 200 OK .*closed by the peer\)$"])
        self.assertEqual(result.lines[-2:], [
            "verdict: nothing was checked: the URL asks for no authentication",
            "likely cause: the first answer is 200 OK \"no login here\", without a 401 that "
            "asks for it: run zepcheck with the URL that the script authenticates to"])

    def test_a_plain_text_port_is_named_at_once(self):
        greeter = self.serve(stream_servers.PlainServer(greeting=b"* OK IMAP4rev1 ready\r\n",
                                                        close=False))
        for scheme, plain in (("imaps", "imap://"), ("https", "http://")):
            with self.subTest(scheme):
                result = self.check("%s://127.0.0.1:%d/" % (scheme, greeter.port))
                self.assertEqual(result.status, 2, report(result))
                self.assert_steps_in_order(result, [
                    r"^  TLS with 127\.0\.0\.1:%d +-> failed: plain text, not TLS$"
                    % greeter.port])
                self.assertEqual(result.lines[-1],
                                 "likely cause: this port speaks plain text, not TLS: use %s "
                                 "(it sent \"* OK IMAP4rev1 ready\")" % plain)
                # Not the deadline: the first byte tells.
                self.assertLess(result.seconds, 20, report(result))

    def test_a_tls13_only_server(self):
        server = self.serve(stream_servers.start_openssl(self.made.good, "tls1_3"))
        result = self.check(server.url)
        # Wine 8 offers TLS 1.2 at most, even through SCH_CREDENTIALS: the server's alert
        # says so. A Schannel that offers TLS 1.3 reads the page.
        if result.status == 0:
            self.assert_status_page_read(result, server.port)
        else:
            self.assertEqual(result.status, 2, report(result))
            self.assertIn("likely cause: 127.0.0.1 refused the TLS versions that this machine "
                          "offers (alert protocol_version (70))", report(result))

    def test_a_request_for_a_client_certificate_is_named(self):
        server = self.serve(stream_servers.start_openssl(self.made.good, "tls1_2",
                                                         ask_client_certificate=True))
        result = self.check(server.url)
        self.assertEqual(result.status, 3, report(result))
        self.assert_steps_in_order(result, [
            r"^  TLS with .*; the server asked for a client certificate and got none%s$"
            % re.escape(SETTINGS)])


class TlsHostileTest(StepAssertions, unittest.TestCase):
    """Servers that misbehave inside the TLS records (zeptest/acceptors/tls_hostile.py): an
    answer sent ahead in a record cut in two, answers that come a byte at a time, and a
    renegotiation that Wine's Schannel cannot begin. Each ends with exit 2 and the words of
    its fault, never exit 0, and within seconds."""

    # name; the script (tls_hostile.SCRIPTS); zepcheck's options before the URL; the wall time
    # the run must end within; regexes that some line of the output must each match; regexes
    # that no line may match.
    Row = collections.namedtuple("Row", "name script options seconds messages forbidden")
    ROWS = [
        # Before the type 3 is sent, the record that has begun to arrive is read to its end.
        Row("HTTPS: a 200 sent ahead, its record in two pieces", "https-ahead-in-pieces", [],
            30, [r"^  GET /, Authorization: NTLM <authenticate> +-> not sent: an answer came "
                 r"first$",
                 r"^verdict: the server sent an answer that nobody asked for$",
                 r"^likely cause: before .*Authorization: NTLM <authenticate> was sent, the "
                 r"server sent \"HTTP/1\.1 200 OK"], [r"accepted"]),
        Row("IMAPS: an A2 OK sent ahead, its record in two pieces", "imaps-ahead-in-pieces", [],
            30, [r"^verdict: the server sent an answer that nobody asked for$",
                 r"the server sent \"A2 OK Logged in"], [r"accepted"]),
        # Never silent for the idle limit: slow, and said so, at the deadline.
        Row("a record a byte a second", "https-record-a-byte-a-second", ["--timeout", "8"], 25,
            [r"^verdict: the run took longer than --timeout 8 s$",
             r"the server sends too slowly \(only part of a TLS record came in \d+ s\)"],
            [r"sent nothing"]),
        Row("a record of one byte every second", "https-a-record-a-second", ["--timeout", "8"],
            25, [r"^verdict: the run took longer than --timeout 8 s$",
                 r"the server sends too slowly \(\d+ bytes of it came in \d+ s\)"],
            [r"sent nothing"]),
    ]

    @classmethod
    def setUpClass(cls):
        cls.made = certificates.make()
        cls.addClassCleanup(cls.made.remove)

    def check(self, url, *options):
        return run_zepcheck(*(EXPLICIT + ["--cacert", self.made.ca] + list(options) + [url]),
                            password="unused")

    def assert_lines(self, result, messages, forbidden):
        for pattern in messages:
            self.assertTrue([line for line in result.lines if re.search(pattern, line)],
                            "no line matches %r:\n%s" % (pattern, report(result)))
        for pattern in forbidden:
            self.assertFalse([line for line in result.lines if re.search(pattern, line)],
                             "a line matches %r:\n%s" % (pattern, report(result)))

    def test_servers_that_misbehave_inside_the_records(self):
        for row in self.ROWS:
            with self.subTest(row.name):
                with tls_hostile.start(row.script, self.made.good) as server:
                    result = self.check(server.url, *row.options)
                    requests = server.requests()
                self.assertEqual(result.status, 2, report(result))
                self.assert_lines(result, row.messages, row.forbidden)
                self.assertLess(result.seconds, row.seconds, report(result))
                # Played: the request came, and no type 3 went out after a record had begun.
                self.assertTrue(requests, report(result))
                self.assertNotIn("<type 3>", " ".join(requests), report(result))

    def test_a_renegotiation_that_cannot_begin_ends_at_once(self):
        with tls_hostile.start_renegotiating(self.made.good) as server:
            result = self.check(server.url)
            asked = server.renegotiations_asked()
            output = server.output()
        self.assertEqual(asked, 1, "s_server was never told to renegotiate:\n%s\n%s"
                         % (report(result), output))
        self.assertEqual(result.status, 2, report(result))
        self.assert_steps_in_order(result, [
            r"^  GET / +-> no answer \(connection 1 to 127\.0\.0\.1:%d, local port \d+\)$"
            % server.port])
        self.assertEqual(result.lines[-2], "verdict: no answer", report(result))
        self.assert_lines(result, [
            r"^likely cause: .*the server asked for a new TLS handshake \(a renegotiation\), "
            r"and this machine's TLS package sent no hello to begin it.*a server's "
            r"renegotiation cannot be followed here"], [r"closed by the peer", r"sent nothing"])
        # Not the idle limit of 30 s: nothing can come, and zepcheck says so at once.
        self.assertLess(result.seconds, 15, report(result))


if __name__ == "__main__":
    unittest.main()

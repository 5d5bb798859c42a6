#!/usr/bin/python3
"""zepcheck.exe under Wine against the mistakes a new user makes, each with the likely cause
that names it and its fix: the plain scheme at a port that speaks TLS (the test Apache's https
port, the test Dovecot's imaps port, a TLS server that answers with an alert or says nothing),
a URL that redirects or asks for no authentication, a server that answers the opening token
without a challenge, a domain that the challenge does not name, and a proxy where nothing
listens, that answers itself (its own 502 among them) or that takes the request and never
answers. Each run also keeps to one stream for each thing: the report on standard output,
every warning and note on standard error."""

import re
import secrets
import socket
import unittest

from zeptest.acceptors import apache, certificates, dovecot, hostile, ntlm_acceptor
from zeptest.zepcheck_runner import run_zepcheck

EXPLICIT = ["--user", "alice", "--domain", "ZEPTEST"]
# Short enough that a note given only at the deadline would never be printed: the note on a
# silent port comes 5 s after the request, long before.
SHORT_TIMEOUT = "9"
TLS_PORT_HINT = ("a port that speaks TLS waits for a TLS handshake and sends nothing to plain "
                 "text: if this is one, use %s")
REPORT_STARTS = ("zepcheck: ", "module ", "  ", "verdict: ", "likely cause: ", "proxy: ")
# The origin that the proxy rows name: nothing listens there, and no row reaches it.
BEHIND_THE_PROXY = "http://127.0.0.1:9/protected"
NO_CHALLENGE = "the server did not answer the opening token with a challenge"


def report(result):
    return "exit status %d\n%s\n--- standard error:\n%s" % (result.status, result.stdout,
                                                             result.stderr)


def closed_port():
    """A port bound on 127.0.0.1 that does not listen: connections to it are refused."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    return holder


class StreamAssertions:
    def assert_one_stream_for_each_thing(self, result):
        """Standard output alone is the report; every warning and note is on standard error."""
        for line in result.lines:
            self.assertTrue(line.startswith(REPORT_STARTS), "not a report line: %r\n%s"
                            % (line, report(result)))
            self.assertNotRegex(line, r"^zepcheck: (warning|note):", report(result))
        for line in result.stderr.splitlines():
            if line.startswith("zepcheck:"):
                self.assertRegex(line, r"^zepcheck: (warning|note): ", report(result))

    def assert_cause(self, result, status, verdict, cause):
        self.assertEqual(result.status, status, report(result))
        self.assertEqual(result.lines[-2], "verdict: " + verdict, report(result))
        self.assertTrue(result.lines[-1].startswith("likely cause: "), report(result))
        self.assertIn(cause, result.lines[-1], report(result))
        self.assert_one_stream_for_each_thing(result)

    def assert_ending(self, result, status, verdict, cause):
        """The exit status and the whole verdict and cause lines, the report's last two."""
        self.assertEqual(result.status, status, report(result))
        self.assertEqual(result.lines[-2:], ["verdict: " + verdict, "likely cause: " + cause],
                         report(result))
        self.assert_one_stream_for_each_thing(result)


class HostileCausesTest(StreamAssertions, unittest.TestCase):
    """Small servers that play one mistake each (zeptest/acceptors/hostile_server.py), and the
    impacket acceptor for the domain that its challenge names."""

    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)

    def check(self, *arguments):
        return run_zepcheck(*(EXPLICIT + list(arguments)), password=self.password,
                            watch=self.password)

    def test_a_first_redirect_is_exit_status_3_with_its_location(self):
        with hostile.start("redirect") as server:
            result = self.check(server.url + "/protected")
        location = "Location: \"http://login.example.test/sso?to=%2F\\x1b[2J\""
        self.assert_cause(result, 3, "the first answer is 302 Found \"authentication "
                          "required\", " + location,
                          "the URL redirects, and no handshake was tried: the script meets the "
                          "same redirect: check the URL that the script really uses")
        self.assertRegex(result.lines[-3], r"^  GET /protected +-> 302 Found .*" +
                         re.escape(location))
        self.assertNotIn("\x1b", result.stdout)

    def test_a_tls_alert_to_plain_http_names_the_tls_port(self):
        with hostile.start("tls-alert") as server:
            result = self.check(server.url + "/")
        self.assert_cause(result, 2, "the answer is TLS, not plain text",
                          "a TLS alert, not an HTTP/1.x answer: this port "
                          "speaks TLS: use https://")

    def test_a_silent_tls_port_gets_the_hint_long_before_the_deadline(self):
        rows = [("http://", "http", "GET /", "https://"),
                ("imap://", "imap", "connect, IMAP greeting", "imaps://")]
        for name, scheme, awaited, secure in rows:
            with self.subTest(name), hostile.start("tls-silent") as server:
                url = server.url.replace("http", scheme, 1) + "/"
                result = self.check("--timeout", SHORT_TIMEOUT, url)
                self.assert_cause(result, 2, "the run took longer than --timeout %s s"
                                  % SHORT_TIMEOUT, "either " + TLS_PORT_HINT % secure)
                self.assertIn("zepcheck: note: still waiting for the answer to %s" % awaited,
                              result.stderr)
                self.assertIn(TLS_PORT_HINT % secure, result.stderr, report(result))

    def test_a_proxy_where_nothing_listens_is_named(self):
        holder = closed_port()
        self.addCleanup(holder.close)
        port = holder.getsockname()[1]
        result = self.check("--proxy", "127.0.0.1:%d" % port, "http://127.0.0.1:9/protected")
        self.assert_cause(result, 2, "no connection",
                          "cannot connect to the proxy 127.0.0.1:%d: connection refused" % port)
        self.assertTrue(result.lines[-1].endswith(
            ": check --proxy (the proxy's host and port) and that the proxy runs"),
            report(result))

    def test_a_proxys_own_error_answer_is_named_as_the_proxys(self):
        with hostile.start("method-not-allowed") as proxy:
            result = self.check("--proxy", proxy.url, "http://127.0.0.1:9/protected")
            requests = proxy.requests()
        self.assertEqual(requests, ["GET http://127.0.0.1:9/protected HTTP/1.1"])
        self.assert_cause(result, 3, "the proxy's own answer is 405 Method Not Allowed \"no GET "
                          "here\"", "the 405 is the proxy's answer, not the server's: the proxy "
                          "refuses to pass this request on: see the proxy's configuration and "
                          "its log")

    def test_a_url_that_asks_for_no_authentication_checks_nothing(self):
        with hostile.start("no-authentication") as server:
            result = self.check(server.url + "/protected")
            requests = server.requests()
        self.assert_ending(result, 3, "nothing was checked: the URL asks for no authentication",
                           "the first answer is 200 OK \"welcome\", without a 401 that asks "
                           "for it: run zepcheck with the URL that the script authenticates to")
        self.assertEqual(requests, ["GET /protected HTTP/1.1"])
        self.assertNotIn("ZEPAUTH_FIRSTTOKEN", result.stdout)

    def test_an_opening_token_answered_without_a_challenge_is_exit_status_3(self):
        # What the server answers the negotiate message with, as the step line and the cause
        # name it. The password was never used, whether the server took the token or not.
        rows = [("200", "token-accepted", "200 OK \"welcome\""),
                ("302", "token-redirected",
                 "302 Found \"moved\", Location: \"http://127.0.0.1/elsewhere\""),
                ("a bare 401 offer of NTLM", "token-offer-again",
                 "401 Unauthorized \"authentication required\"")]
        for name, misbehaviour, answer in rows:
            with self.subTest(name), hostile.start(misbehaviour) as server:
                result = self.check(server.url + "/protected")
                requests = server.requests()
                self.assert_ending(result, 3, NO_CHALLENGE,
                                   "the server answered the negotiate message with %s, so the "
                                   "password was never used: check the server's NTLM setup: it "
                                   "must answer the negotiate message with a challenge" % answer)
                # Nothing after the opening token: no answer made, no third request.
                self.assertEqual(requests, ["GET /protected HTTP/1.1",
                                            "GET /protected HTTP/1.1 (Authorization: NTLM)"])
                self.assertNotIn("ZEPAUTH_SECONDTOKEN", result.stdout)
                self.assertNotIn("<authenticate>", result.stdout)

    def test_a_domain_that_the_challenge_does_not_name_is_given_its_fix(self):
        # The acceptor's challenge names ZEPTEST (NetBIOS) and zeptest.test (DNS); the account
        # is ZEPTEST\alice, so under OTHER the right password is refused like a wrong one.
        with ntlm_acceptor.start({("ZEPTEST", "alice"): self.password}) as acceptor:
            for name, password in [("the right password", self.password),
                                   ("a wrong password", self.password + "x")]:
                with self.subTest(name):
                    result = run_zepcheck("--user", "alice", "--domain", "OTHER", acceptor.url,
                                          password=password, watch=password)
                    self.assert_ending(
                        result, 1, "refused: 401 after the answer; the handshake stayed on "
                        "connection 1", "the server refused the account, and the domain sent, "
                        "OTHER, is not one that its challenge names (ZEPTEST, zeptest.test): "
                        "give --domain ZEPTEST, or --user ZEPTEST\\alice (unless OTHER is a "
                        "domain that ZEPTEST trusts: then check the password)")
                    verdict = acceptor.verdicts_snapshot()[-1]
                    self.assertEqual((verdict.domain, verdict.user, verdict.ok),
                                     ("OTHER", "alice", False))
                    self.assertNotIn(password, result.stdout + result.stderr)
                    self.assertEqual(result.argv_leaks, [])

    def test_a_proxys_own_bad_gateway_names_the_proxy(self):
        # A proxy's 502 is its own whether or not it adds a Via header of its own.
        for misbehaviour in ["bad-gateway", "bad-gateway-via"]:
            with self.subTest(misbehaviour), hostile.start(misbehaviour) as proxy:
                result = self.check("--proxy", proxy.url, BEHIND_THE_PROXY)
                requests = proxy.requests()
                self.assert_ending(result, 3, "the proxy's own answer is 502 Bad Gateway "
                                   "\"no route\"", "the 502 is the proxy's answer, not the "
                                   "server's: the proxy 127.0.0.1:%d could not get an answer "
                                   "from 127.0.0.1:9: check the URL's host and port, and the "
                                   "proxy's log" % proxy.port)
                self.assertEqual(requests, ["GET %s HTTP/1.1" % BEHIND_THE_PROXY])

    def test_a_proxy_that_takes_the_request_and_never_answers_is_named(self):
        with hostile.start("take-and-hold") as proxy:
            result = self.check("--timeout", "5", "--proxy", proxy.url, BEHIND_THE_PROXY)
            requests = proxy.requests()
        self.assert_ending(result, 2, "the run took longer than --timeout 5 s",
                           "no whole answer to GET %s within --timeout 5 s: the proxy "
                           "127.0.0.1:%d took the request and did not answer in time: see the "
                           "proxy's log (it may be waiting for the server), or try a longer "
                           "--timeout" % (BEHIND_THE_PROXY, proxy.port))
        self.assertEqual(requests, ["GET %s HTTP/1.1" % BEHIND_THE_PROXY])
        # The deadline ends the run, not the runner: Wine's start and the 5 s, with room.
        self.assertLess(result.seconds, 15, report(result))

    def test_a_tls_option_of_a_plain_url_is_a_note_on_standard_error(self):
        with hostile.start("redirect") as server:
            result = self.check("--insecure", server.url + "/")
        self.assertEqual(result.status, 3, report(result))
        self.assertIn("zepcheck: note: --insecure is unused: an http:// URL has no TLS (for TLS, "
                      "use https://), so no certificate is checked", result.stderr.splitlines())
        self.assertNotIn("warning", result.stderr + result.stdout)
        self.assert_one_stream_for_each_thing(result)


class TlsServersCausesTest(StreamAssertions, unittest.TestCase):
    """The plain scheme at the TLS ports of the test Apache and the test Dovecot."""

    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        cls.made = certificates.make()
        cls.addClassCleanup(cls.made.remove)
        cls.apache = apache.start({("ZEPTEST", "alice"): cls.password}, tls=cls.made.good)
        cls.addClassCleanup(cls.apache.stop)
        cls.dovecot = dovecot.start(cls.password, tls=cls.made.good)
        cls.addClassCleanup(cls.dovecot.stop)

    def check(self, *arguments):
        return run_zepcheck(*(EXPLICIT + list(arguments)), password=self.password,
                            watch=self.password)

    def test_http_at_apaches_https_port_says_that_the_port_speaks_tls(self):
        url = self.apache.url.replace("https://", "http://", 1)
        result = self.check(url)
        self.assertEqual(result.status, 3, report(result))
        self.assertRegex(result.lines[-2], r"^verdict: the first answer is 400 Bad Request",
                         report(result))
        self.assertEqual(result.lines[-1], "likely cause: this port speaks TLS, and the server "
                         "says that plain HTTP reached it: use https://")
        self.assert_one_stream_for_each_thing(result)

    def test_imap_at_dovecots_imaps_port_gets_the_hint_long_before_the_deadline(self):
        result = self.check("--timeout", SHORT_TIMEOUT,
                            "imap://127.0.0.1:%d" % self.dovecot.imaps_port)
        self.assert_cause(result, 2, "the run took longer than --timeout %s s" % SHORT_TIMEOUT,
                          "either " + TLS_PORT_HINT % "imaps://")
        self.assertIn("zepcheck: note: still waiting for the answer to connect, IMAP greeting, "
                      "5 s after it was sent (--timeout %s s in all); " % SHORT_TIMEOUT +
                      TLS_PORT_HINT % "imaps://", result.stderr.splitlines())


if __name__ == "__main__":
    unittest.main()

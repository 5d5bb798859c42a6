#!/usr/bin/python3
"""zepcheck.exe under Wine: the self-test a script author runs against the URL that fails,
here against the impacket acceptor, Apache with gss-ntlmssp, Squid as an authenticating proxy,
a server that offers no NTLM, a closed port and a module that is not a plug-in, and against
the mail servers: Dovecot over IMAP and POP3, Postfix over SMTP with Dovecot's SASL and with
Cyrus SASL, and a Dovecot that offers PLAIN only; the same Dovecot and Postfix with the test
CA's certificate, through STARTTLS and over TLS from the first byte."""

import base64
import http.server
import os
import re
import secrets
import socket
import threading
import time
import unittest

from impacket import ntlm

from zeptest import release_package
from zeptest.acceptors import apache, certificates, dovecot, ntlm_acceptor, postfix, squid
from zeptest.acceptors.ntlm_acceptor import TargetNames, build_challenge
from zeptest.credential_cache import CredentialCache, logged_on_domain, logged_on_user
from zeptest.zepcheck_runner import StepAssertions, run_zepcheck, run_zepcheck_at_terminal

# Base64 of "NTLMSSP\0": the start of every token's text.
TOKEN_TEXT = re.compile(r"TlRMTVNTUA")



# The verdict's end on a handshake that stayed on its first connection, and the refusals' likely
# causes with their fixes.
STAYED = "; the handshake stayed on connection 1"
SERVER_REFUSAL = ("the server refused the account or password: check the password, and "
                  "whether the account is locked, expired or barred from this server; the "
                  "server's log says which")
PROXY_REFUSAL = ("the proxy refused the account or password: check the proxy's account: the "
                 "one given with --user, which the proxy checks against its own domain or "
                 "users; the proxy's log says why")

class _MisbehavingHandler(http.server.BaseHTTPRequestHandler):
    """/basic-only asks for authentication but offers neither NTLM nor Negotiate; /closing
    offers NTLM, then drops the connection right after its challenge."""

    protocol_version = "HTTP/1.1"

    def do_GET(self):
        closing = self.path == "/closing"
        token = self.headers.get("Authorization")
        if not closing:
            self.reply('Basic realm="zeptest"')
        elif token is None:
            self.reply("NTLM")
        else:
            flags = ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_NEGOTIATE_NTLM | \
                ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO
            challenge = build_challenge(flags, os.urandom(8), TargetNames(
                "ZEPTEST", "CLOSING", "zeptest.test", "closing.zeptest.test"))
            self.reply("NTLM " + base64.b64encode(challenge).decode(), close=True)

    def reply(self, offer, close=False):
        body = b"authentication required\n"
        self.send_response(401)
        self.send_header("WWW-Authenticate", offer)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_misbehaving_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _MisbehavingHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                     daemon=True).start()
    return server


def closed_port():
    """A port bound on 127.0.0.1 that does not listen: connections to it are refused, and no
    other program can take it meanwhile."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    return holder


# Accounts whose names or passwords go beyond ASCII. Under Wine the ANSI code page is 1252:
# "ä" is its byte E4, and "Ã©" its bytes C3 A9, which are valid UTF-8 for "é" as well. The
# acceptor checks each password from its Unicode form, as a Windows server does.
UMLAUT_PASSWORD = "Pässwort1"
LOOKS_LIKE_UTF8 = "Ã©1"
BEYOND_ASCII = {("ZEPTEST", "umlaut"): UMLAUT_PASSWORD, ("ZEPTEST", "Jürgen"): UMLAUT_PASSWORD,
                ("ZEPTEST", "tilde"): LOOKS_LIKE_UTF8, ("ZEPTEST", "long"): "x" * 256}


class ZepcheckTest(StepAssertions, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice_password = secrets.token_urlsafe(12)
        cls.user_password = secrets.token_urlsafe(12)
        # Each release is registered as soon as its resource exists, so that a fixture that
        # fails to start still leaves nothing of the ones before it behind.
        cls.acceptor = ntlm_acceptor.start({("ZEPTEST", "alice"): cls.alice_password,
                                            (None, logged_on_user()): cls.user_password,
                                            **BEYOND_ASCII})
        cls.addClassCleanup(cls.acceptor.stop)
        cls.cache = CredentialCache(cls.user_password)
        cls.addClassCleanup(cls.cache.remove)
        cls.misbehaving = start_misbehaving_server()
        cls.addClassCleanup(cls.misbehaving.server_close)
        cls.addClassCleanup(cls.misbehaving.shutdown)
        cls.closed = closed_port()
        cls.addClassCleanup(cls.closed.close)

    def test_a_right_account_is_accepted_step_by_step(self):
        user = logged_on_user()
        cases = [
            ("explicit account", ["--user", "alice", "--domain", "ZEPTEST"], self.alice_password,
             None, [r"ZEPAUTH_INIT alice <password> ZEPTEST +-> \"init complete\"$",
                    "ZEPAUTH_FIRSTTOKEN negotiate"], "ZEPAUTH_SECONDTOKEN", "ZEPTEST", "alice"),
            ("explicit account written DOMAIN\\user", ["--user", "ZEPTEST\\alice"],
             self.alice_password, None,
             [r"ZEPAUTH_INIT alice <password> ZEPTEST +-> \"init complete\"$",
              "ZEPAUTH_FIRSTTOKEN negotiate"], "ZEPAUTH_SECONDTOKEN", "ZEPTEST", "alice"),
            ("logged-on user, single command", [], None, self.cache.environment(),
             ["ZEPAUTH_NTLMAUTH token "], "ZEPAUTH_NTLMAUTH token \"\"", None, user),
            ("logged-on user, staged", ["--staged"], None, self.cache.environment(),
             [r"ZEPAUTH_INIT +-> \"init complete\"$", "ZEPAUTH_FIRSTTOKEN negotiate"],
             "ZEPAUTH_SECONDTOKEN", None, user),
        ]
        for name, options, password, env, opening, answering, domain, account in cases:
            with self.subTest(name):
                result = run_zepcheck(*options, self.acceptor.url, password=password, env=env,
                                      watch=password)
                self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
                self.assert_steps_in_order(result, [
                    r"^  GET /protected +-> 401, WWW-Authenticate: NTLM \(connection 1 to "
                ] + opening[:-1] + [
                    re.escape(opening[-1]) + r".*-> negotiate \(type 1\), 40 bytes, "
                    r"flags 0x[0-9a-f]{8} \(UNICODE ",
                    r"Authorization: NTLM <negotiate> +-> 401, WWW-Authenticate: NTLM "
                    r"<challenge> \(connection 1\)",
                    r"-> challenge \(type 2\), \d+ bytes, .*target \"ZEPTEST\"",
                    re.escape(answering) + r".*-> authenticate \(type 3\), \d+ bytes, .*user \""
                    + re.escape(account) + r"\", .*NTLMv2 answer",
                    r"Authorization: NTLM <authenticate> +-> 200 OK .*\(connection 1\)",
                    r"^verdict: accepted: 200 OK \".*\\" + re.escape(account)
                    + r"\"; the handshake stayed on connection 1$",
                ])
                verdict = self.acceptor.verdicts_snapshot()[-1]
                self.assertEqual((verdict.ok, verdict.reason, verdict.user.lower()),
                                 (True, "ntlmv2", account.lower()))
                if domain:
                    self.assertEqual(verdict.domain, domain)
                self.assertFalse([line for line in result.lines if TOKEN_TEXT.search(line)],
                                 "token bytes without --verbose")
                if password:
                    self.assertNotIn(password, "\n".join(result.lines) + result.stderr)
                    self.assertEqual(result.argv_leaks, [])

    def test_a_wrong_password_is_refused_after_the_answer(self):
        wrong = self.alice_password + "x"
        result = run_zepcheck("--user", "alice", "--domain", "ZEPTEST", "--verbose",
                              self.acceptor.url, password=wrong, watch=wrong)
        self.assertEqual(result.status, 1, "\n".join(result.lines) + result.stderr)
        self.assertEqual(result.lines[-2:], [
            "verdict: refused: 401 after the answer; the handshake stayed on connection 1",
            "likely cause: " + SERVER_REFUSAL])
        self.assertEqual(self.acceptor.verdicts_snapshot()[-1].reason, "bad-response:ntlmv2")
        # --verbose shows the two tokens and the challenge, and still never the password.
        shown = [line.split(":")[0].strip() for line in result.lines if TOKEN_TEXT.search(line)]
        self.assertEqual(shown, ["negotiate", "challenge", "authenticate"])
        self.assertNotIn(wrong, "\n".join(result.lines) + result.stderr)
        self.assertEqual(result.argv_leaks, [])

    def test_a_password_beyond_ascii_reaches_the_server_in_the_ansi_code_page(self):
        umlaut = UMLAUT_PASSWORD
        cases = [
            ("UTF-8 on standard input", "umlaut", [], umlaut.encode(), True),
            ("the code page's own bytes", "umlaut", [], umlaut.encode("cp1252"), True),
            ("UTF-8 said to be ANSI", "umlaut", ["--password-encoding", "ansi"], umlaut.encode(),
             False),
            ("code page text that is valid UTF-8, named ANSI", "tilde",
             ["--password-encoding", "ansi"], LOOKS_LIKE_UTF8.encode("cp1252"), True),
            ("... read as the UTF-8 it also is unless named", "tilde", [],
             LOOKS_LIKE_UTF8.encode("cp1252"), False),
            ("a user beyond ASCII from the command line", "Jürgen", [], umlaut.encode(), True),
            ("256 bytes, the most the package takes", "long", [], b"x" * 256, True),
        ]
        for name, user, options, line, accepted in cases:
            with self.subTest(name):
                result = run_zepcheck("--user", "ZEPTEST\\" + user, *options, self.acceptor.url,
                                      password=line, watch=line)
                self.assertEqual(result.status, 0 if accepted else 1,
                                 "\n".join(result.lines) + result.stderr)
                verdict = self.acceptor.verdicts_snapshot()[-1]
                self.assertEqual((verdict.ok, verdict.user), (accepted, user))
                self.assertEqual(result.argv_leaks, [])

    def test_an_identity_that_the_code_page_cannot_carry_is_refused_before_connecting(self):
        # A port that listens and is never answered: any connection waits in its backlog.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        listener.setblocking(False)
        url = "http://127.0.0.1:%d/protected" % listener.getsockname()[1]
        outside = ("the password holds a character that code page 1252 (this machine's ANSI "
                   "code page, the only text the module takes) cannot hold")
        too_long = "the password is %d bytes in code page 1252; the most the NTLM package takes is 256"
        cases = [
            ("a character outside code page 1252", [], "P€ss中".encode(), outside),
            ("a best-fit lookalike (U+0100 for A)", [], "PĀss".encode(), outside),
            ("257 bytes", [], b"x" * 257, too_long % 257),
            ("300 letters of two UTF-8 bytes each", [], ("ä" * 300).encode(), too_long % 300),
            ("more than the line's block", [], b"x" * 1500, "the password is more than 1023 "
             "bytes; the most the NTLM package takes is 256"),
            ("UTF-8 named, code page bytes given", ["--password-encoding", "utf-8"],
             UMLAUT_PASSWORD.encode("cp1252"), "the password read from standard input is not "
             "valid UTF-8"),
        ]
        for name, options, line, reason in cases:
            with self.subTest(name):
                result = run_zepcheck("--user", "ZEPTEST\\alice", *options, url, password=line,
                                      watch=line)
                self.assertEqual(result.status, 2, "\n".join(result.lines) + result.stderr)
                self.assertEqual(result.lines, [])
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("zepcheck: " + reason), result.stderr)
                self.assertNotIn(line.decode("latin-1"), result.stderr)
                with self.assertRaises(BlockingIOError, msg="zepcheck connected"):
                    listener.accept()

    def test_a_password_typed_at_the_console_is_read_as_its_characters(self):
        # Wine makes a pseudo-terminal its console, reading what is typed in the locale's UTF-8.
        seen = len(self.acceptor.verdicts_snapshot())
        status, shown = run_zepcheck_at_terminal("--user", "ZEPTEST\\umlaut", self.acceptor.url,
                                                 typed=UMLAUT_PASSWORD)
        self.assertEqual(status, 0, shown)
        self.assertIn("Password for ZEPTEST\\umlaut:", shown)
        self.assertNotIn(UMLAUT_PASSWORD, shown, "the password was echoed")
        verdicts = self.acceptor.verdicts_snapshot()[seen:]
        self.assertEqual([(v.ok, v.user) for v in verdicts], [(True, "umlaut")])
        status, shown = run_zepcheck_at_terminal("--user", "ZEPTEST\\umlaut", self.acceptor.url,
                                                 typed="PĀss")
        self.assertEqual(status, 2, shown)
        self.assertIn("code page 1252", shown)
        self.assertEqual(len(self.acceptor.verdicts_snapshot()), seen + 1, "a second handshake")

    def test_a_password_with_a_blank_at_either_end_gets_one_warning(self):
        for password, where in [(" " + self.alice_password, "begins with"),
                                (self.alice_password + " ", "ends in")]:
            with self.subTest(where):
                result = run_zepcheck("--user", "ZEPTEST\\alice", self.acceptor.url,
                                      password=password, watch=password.strip())
                # The blank is part of the password: the server refuses it.
                self.assertEqual(result.status, 1, "\n".join(result.lines) + result.stderr)
                warnings = [line for line in result.stderr.splitlines() if "warning" in line]
                self.assertEqual(len(warnings), 1, result.stderr)
                self.assertIn("the password read from standard input %s a blank" % where,
                              warnings[0])
                self.assertNotIn(password.strip(), "\n".join(result.lines) + result.stderr)
                self.assertEqual(result.argv_leaks, [])

    def test_no_handshake_is_exit_status_2_with_its_likely_cause(self):
        misbehaving = "http://127.0.0.1:%d" % self.misbehaving.server_address[1]
        closed = "http://127.0.0.1:%d/protected" % self.closed.getsockname()[1]
        explicit = ["--user", "alice", "--domain", "ZEPTEST"]
        cases = [
            ("a server that offers neither NTLM nor Negotiate", [misbehaving + "/basic-only"],
             None, "verdict: neither NTLM nor Negotiate offered",
             "likely cause: WWW-Authenticate offers Basic only: the server must offer NTLM or "
             "Negotiate"),
            ("a closed port", [closed], None, "verdict: no connection",
             r"likely cause: cannot connect to 127\.0\.0\.1:\d+: connection refused"),
            ("a module that is not a plug-in", ["--module", r"C:\windows\system32\kernel32.dll",
                                                self.acceptor.url], None,
             "verdict: the module cannot be used", "likely cause: .* exports no getXtable"),
            ("the logged-on user without cached credentials", [self.acceptor.url], None,
             "verdict: no answer to the challenge",
             "likely cause: the package refused the server's challenge: no cached password"),
            ("a server that closes the connection after its challenge",
             explicit + [misbehaving + "/closing"], self.alice_password,
             "verdict: the connection was closed mid-handshake",
             "likely cause: the server closed the connection after its challenge: NTLM needs "
             "one keep-alive connection"),
        ]
        for name, arguments, password, verdict, cause in cases:
            with self.subTest(name):
                result = run_zepcheck(*arguments, password=password)
                self.assertEqual(result.status, 2, "\n".join(result.lines) + result.stderr)
                self.assertEqual(result.lines[-2], verdict)
                self.assertRegex(result.lines[-1], cause)

    def test_any_other_status_is_exit_status_3_and_printed(self):
        result = run_zepcheck(self.acceptor.base_url + "/elsewhere")
        self.assertEqual(result.status, 3, "\n".join(result.lines) + result.stderr)
        self.assertEqual(result.lines[-2], "verdict: the first answer is 404 Not Found "
                                           "\"not found\"")

    def test_the_release_zip_carries_zepcheck_which_checks_the_dll_beside_it(self):
        with release_package.unpacked("zepauth-zepcheck-") as (unpacked, names):
            self.assertIn("zepcheck.exe", names)
            result = run_zepcheck("--user", "alice", "--domain", "ZEPTEST", self.acceptor.url,
                                  password=self.alice_password,
                                  program=os.path.join(unpacked, "zepcheck.exe"))
        self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
        self.assertRegex(result.lines[1], r"^module Z:%s\\zepauth\.dll: "
                         % re.escape(unpacked.replace("/", "\\")))

    def test_a_usage_error_is_one_line_and_exit_status_2(self):
        url = self.acceptor.url
        cases = [
            (["--bogus", url], "unknown option --bogus"),
            (["--password", "secret", url], "the password is never an argument"),
            (["--domain", "ZEPTEST", url], "--domain needs --user"),
            (["--proxy", "nowhere", url], "--proxy needs HOST:PORT"),
            (["--insecure", "--cacert", "ca.pem", "https://127.0.0.1/"],
             "--insecure checks no certificate and --cacert checks it against FILE"),
            (["--proxy", "https://127.0.0.1:3128", "https://127.0.0.1/"],
             "--proxy speaks plain HTTP"),
            (["--cacert", "no-such-ca.pem", "https://127.0.0.1/"],
             "--cacert no-such-ca.pem: the file cannot be opened"),
            (["--user", "ZEPTEST\\alice", "--domain", "ZEPTEST", url], "both name the domain"),
            (["http://127.0.0.1:1/a\r\nX-Injected: 1"], "at position 21"),
            (["--proxy", "127.0.0.1:3128", "smtps://127.0.0.1/"],
             "--proxy is for web URLs only"),
            (["--proxy", "127.0.0.1:3128", "imap://127.0.0.1/"],
             "--proxy is for web URLs only"),
            ([], "no URL given"),
            (["--user", "alice", url], "no password was read"),
            # The wide command line: what the ANSI code page cannot hold is named, never sent
            # as a lookalike; the limits count its bytes.
            (["--user", "ZEPTEST\\Āda", url], "the user name holds U+0100, which code page 1252 "
             "(this machine's ANSI code page, the only text the module takes) cannot hold"),
            (["--user", "alice", "--domain", "中", url], "the domain holds U+4E2D"),
            (["--user", "u" * 257, url],
             "the user name is 257 bytes in code page 1252; the most the NTLM package takes is "
             "256"),
            (["--user", "ü" * 257, url], "the user name is 257 bytes in code page 1252"),
            (["--user", "alice", "--domain", "D" * 256, url],
             "the domain is 256 bytes in code page 1252; the most the NTLM package takes is 255"),
            (["--user", "alice", "--password-encoding", "latin1", url],
             "--password-encoding needs utf-8 or ansi, not \"latin1\""),
            ([url + "/café"], "the URL has the non-ASCII character U+00E9 \"\\xc3\\xa9\" at "
             "position %d; write it as %%C3%%A9" % (len(url) + 5)),
        ]
        for arguments, reason in cases:
            with self.subTest(arguments):
                result = run_zepcheck(*arguments)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.lines, [])
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(reason, result.stderr)
        help_run = run_zepcheck("--help")
        self.assertEqual(help_run.status, 0)
        self.assertTrue(help_run.lines[0].startswith("usage: zepcheck.exe [--user USER"))


class AcceptorRows(StepAssertions):
    """zepcheck against a real server: the explicit account and the logged-on user are
    accepted and named, a wrong password is refused. A subclass starts the server and says
    how zepcheck reaches it."""

    one_password = False
    refusal = SERVER_REFUSAL

    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        cls.user_password = cls.password if cls.one_password else secrets.token_urlsafe(12)
        cls.cache = CredentialCache(cls.user_password)
        cls.addClassCleanup(cls.cache.remove)
        cls.server = cls.start({("ZEPTEST", "alice"): cls.password,
                                (logged_on_domain(), logged_on_user()): cls.user_password})
        cls.addClassCleanup(cls.server.stop)

    def check(self, *options, password=None, env=None):
        return run_zepcheck(*(list(options) + self.arguments()), password=password, env=env,
                            watch=password)

    def explicit(self, password):
        return self.check("--user", "alice", "--domain", "ZEPTEST", password=password)

    def test_the_explicit_account_and_the_logged_on_user_are_accepted(self):
        user = "%s\\%s" % (logged_on_domain(), logged_on_user())
        runs = [("explicit", lambda: self.explicit(self.password), "ZEPTEST\\alice"),
                ("logged-on user", lambda: self.check(env=self.cache.environment()), user)]
        for name, run, account in runs:
            with self.subTest(name):
                result = run()
                self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
                # The server's body names the account; zepcheck shows its backslash escaped.
                shown = account.replace("\\", "\\\\")
                self.assertEqual(result.lines[-1].lower(),
                                 ("verdict: accepted: 200 OK \"%s\"; the handshake stayed on "
                                  "connection 1" % shown).lower())
                self.assertEqual(result.argv_leaks, [])

    def test_a_wrong_password_is_refused(self):
        result = self.explicit(self.password + "x")
        self.assertEqual(result.status, 1, "\n".join(result.lines) + result.stderr)
        self.assertEqual(result.lines[-1], "likely cause: " + self.refusal)
        self.assertEqual(result.argv_leaks, [])


class ApacheTest(AcceptorRows, unittest.TestCase):
    start = staticmethod(apache.start)

    def arguments(self):
        return [self.server.url]

    def test_ntlm_is_found_beside_negotiate(self):
        result = self.explicit(self.password)
        self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
        self.assert_steps_in_order(result, [
            r"^  GET /protected +-> 401, WWW-Authenticate: Negotiate, NTLM \(connection 1 ",
            r"Authorization: NTLM <negotiate> +-> 401, WWW-Authenticate: NTLM <challenge>"])


class SquidTest(AcceptorRows, unittest.TestCase):
    # Samba's helper behind Squid checks the password only.
    one_password = True
    refusal = PROXY_REFUSAL

    @staticmethod
    def start(accounts):
        return squid.start(next(iter(accounts.values())))

    def arguments(self):
        return ["--proxy", "127.0.0.1:%d" % self.server.port, self.server.target]

    def requests_after(self, seen):
        """The client ports of the requests for the target that Squid logged after the first
        seen ones; its log is written a moment after each answer."""
        deadline = time.monotonic() + 10
        while True:
            ports = self.server.client_ports(self.server.target)[seen:]
            if len(ports) >= 3 or time.monotonic() > deadline:
                return ports
            time.sleep(0.05)

    def test_the_proxy_may_be_given_as_a_url(self):
        result = run_zepcheck("--user", "ZEPTEST\\alice", "--proxy",
                              "http://127.0.0.1:%d/" % self.server.port, self.server.target,
                              password=self.password, watch=self.password)
        self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
        self.assertIn("through the proxy 127.0.0.1:%d" % self.server.port, result.lines[0])

    def test_the_proxys_407_is_answered_on_one_connection(self):
        seen = len(self.server.client_ports(self.server.target))
        result = self.explicit(self.password)
        self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
        target = re.escape(self.server.target)
        self.assert_steps_in_order(result, [
            r"^  GET %s +-> 407, Proxy-Authenticate: NTLM \(connection 1 to 127\.0\.0\.1:%d, "
            r"local port \d+\)$" % (target, self.server.port),
            r"Proxy-Authorization: NTLM <negotiate> +-> 407, Proxy-Authenticate: NTLM "
            r"<challenge> \(connection 1\)$",
            r"^  the proxy's challenge +-> challenge \(type 2\)",
            r"Proxy-Authorization: NTLM <authenticate> +-> 200 OK .*\(connection 1\)$"])
        port = int(re.search(r"local port (\d+)", "\n".join(result.lines)).group(1))
        # Squid's own log: the request, the opening token and the answer came from one port,
        # the one zepcheck reports.
        self.assertEqual(self.requests_after(seen), [port] * 3)



class MailTest(StepAssertions, unittest.TestCase):
    """zepcheck with imap://, pop3:// and smtp:// URLs: accepted, refused, no NTLM offered,
    and Cyrus SASL's challenge without target information."""

    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        for name, start in [("dovecot", lambda: dovecot.start(cls.password)),
                            ("postfix", lambda: postfix.start(cls.password)),
                            ("cyrus", lambda: postfix.start_cyrus("ZEPTEST",
                                                                  {"alice": cls.password})),
                            ("plain", lambda: dovecot.start(cls.password, plain=True))]:
            setattr(cls, name, start())
            cls.addClassCleanup(getattr(cls, name).stop)

    def check(self, url, password):
        return run_zepcheck("--user", "alice", "--domain", "ZEPTEST", url, password=password,
                            watch=password)

    def urls(self):
        # protocol, URL, what names the mechanism, the continuation, the goodbye's answer
        return [("IMAP", "imap://127.0.0.1:%d/INBOX" % self.dovecot.imap_port,
                 "A2 AUTHENTICATE NTLM", r"\+ ", r"A3 OK Logout completed"),
                ("POP3", "pop3://127.0.0.1:%d" % self.dovecot.pop3_port, "AUTH NTLM", r"\+ ",
                 r"\+OK Logging out"),
                ("SMTP", "smtp://127.0.0.1:%d" % self.postfix.port, "AUTH NTLM", "334 ",
                 r"221 2\.0\.0 Bye")]

    def test_each_protocol_accepts_the_account_and_refuses_a_wrong_password(self):
        accepted = {"IMAP": "A2 OK Logged in", "POP3": "+OK Logged in.",
                    "SMTP": "235 2.7.0 Authentication successful"}
        refused = {"IMAP": "A2 NO [AUTHENTICATIONFAILED] Authentication failed.",
                   "POP3": "-ERR [AUTH] Authentication failed.",
                   "SMTP": "535 5.7.8 Error: authentication failed: (reason unavailable)"}
        for protocol, url, mechanism, continuation, goodbye in self.urls():
            with self.subTest(protocol):
                result = self.check(url, self.password)
                self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
                self.assert_steps_in_order(result, [
                    r"^  connect, %s greeting +-> .* \(connection 1 to 127\.0\.0\.1:\d+, "
                    r"local port \d+\)$" % protocol,
                    r"mechanisms: NTLM; no (STARTTLS|STLS): in the clear$",
                    r"^  %s +-> %s$" % (re.escape(mechanism), continuation),
                    r"^  <negotiate> +-> %s<challenge>$" % continuation,
                    r"^  the server's challenge +-> challenge \(type 2\).* TARGET_INFO ",
                    r"^  <authenticate> +-> %s$" % re.escape(accepted[protocol]),
                    goodbye])
                self.assertEqual(result.lines[-1], "verdict: accepted: \"%s\"%s"
                                 % (accepted[protocol], STAYED))
                self.assertRegex(result.stderr, r"(?m)^zepcheck: warning: the server offers no "
                                 r".*: the tokens travel in the clear, and anyone on the way can answer "
                                 r"them in its name$")
                # The report alone says it too, on the capabilities' step line, and only there.
                self.assertEqual(len([line for line in result.lines if "in the clear" in line]),
                                 1, "\n".join(result.lines))
                self.assertEqual(result.argv_leaks, [])
                wrong = self.check(url, self.password + "x")
                self.assertEqual(wrong.status, 1, "\n".join(wrong.lines) + wrong.stderr)
                self.assert_steps_in_order(wrong, [r"^  <authenticate> +-> " +
                                                   re.escape(refused[protocol]), goodbye])
                self.assertEqual(wrong.lines[-2:], [
                    "verdict: refused: \"%s\" after the answer%s" % (refused[protocol], STAYED),
                    # The mail acceptors' challenges name their own domain, not the account's.
                    "likely cause: the server refused the account, and the domain sent, ZEPTEST, "
                    "is not one that its challenge names (ACCEPTOR): give --domain ACCEPTOR, or "
                    "--user ACCEPTOR\\alice (unless ZEPTEST is a domain that ACCEPTOR trusts: "
                    "then check the password)"])
        self.assertIn("alice@zeptest", self.dovecot.logged_in())

    def test_a_server_without_ntlm_is_exit_status_2_listing_what_it_offers(self):
        result = self.check("imap://127.0.0.1:%d" % self.plain.imap_port, self.password)
        self.assertEqual(result.status, 2, "\n".join(result.lines) + result.stderr)
        self.assert_steps_in_order(result, [r"^  A1 CAPABILITY +-> A1 OK .*; mechanisms: PLAIN$",
                                            r"^  A3 LOGOUT +-> A3 OK"])
        self.assertEqual(result.lines[-2:], [
            "verdict: neither NTLM nor GSS-SPNEGO offered",
            "likely cause: the server offers PLAIN only (in its AUTH= capabilities): it must "
            "offer NTLM (or GSS-SPNEGO that takes NTLM) for IMAP"])

    def test_a_challenge_without_target_information_gets_no_answer_and_is_named(self):
        result = self.check("smtp://127.0.0.1:%d" % self.cyrus.port, self.password)
        self.assertEqual(result.status, 2, "\n".join(result.lines) + result.stderr)
        self.assert_steps_in_order(result, [
            r"^  the server's challenge +-> challenge \(type 2\), \d+ bytes, flags 0x[0-9a-f]+ "
            r"\((?!.*TARGET_INFO)",
            r"^  ZEPAUTH_SECONDTOKEN .* +-> the empty value: no token$",
            r"^  \* +-> 501 5\.7\.0 Authentication aborted$",
            r"^  QUIT +-> 221 "])
        self.assertEqual(result.lines[-2], "verdict: no answer to the challenge")
        self.assertTrue(result.lines[-1].startswith(
            "likely cause: the server's challenge carries no target information (no "
            "TARGET_INFO flag), without which this machine's NTLM package made no answer"),
            result.lines[-1])


class MailTlsTest(StepAssertions, unittest.TestCase):
    """zepcheck with Dovecot and Postfix behind the test CA's certificate, given by --cacert:
    imap://, pop3:// and smtp:// through STARTTLS, and imaps://, pop3s:// and smtps:// over TLS
    from the first byte. One run at a time: Dovecot's NTLM helper takes one handshake at a
    time and refuses the others."""

    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        cls.made = certificates.make()
        cls.addClassCleanup(cls.made.remove)
        cls.dovecot = dovecot.start(cls.password, tls=cls.made.good)
        cls.addClassCleanup(cls.dovecot.stop)
        cls.postfix = postfix.start(cls.password, tls=cls.made.good)
        cls.addClassCleanup(cls.postfix.stop)

    def check(self, url):
        return run_zepcheck("--user", "alice", "--domain", "ZEPTEST", "--cacert", self.made.ca,
                            url, password=self.password, watch=self.password)

    def tls_line(self, port):
        return (r"^  TLS with 127\.0\.0\.1:%d +-> TLS 1\.[23], [^;]+; certificate "
                r"\"CN=localhost\", issued by \"CN=zepauth Test CA\", expires \d{4}-\d\d-\d\d; "
                r"verified, " % port)

    def test_starttls_and_tls_from_the_first_byte_are_accepted(self):
        accepted = {"IMAP": "A2 OK Logged in", "POP3": "+OK Logged in.",
                    "SMTP": "235 2.7.0 Authentication successful"}
        # protocol, URL, port, what starts TLS and its answer; None: TLS from the first byte
        rows = [("IMAP", "imap", self.dovecot.imap_port,
                 r"^  S1 STARTTLS +-> S1 OK Begin TLS negotiation now\.; TLS follows"),
                ("POP3", "pop3", self.dovecot.pop3_port,
                 r"^  STLS +-> \+OK Begin TLS negotiation now\.; TLS follows"),
                ("SMTP", "smtp", self.postfix.port,
                 r"^  STARTTLS +-> 220 2\.0\.0 Ready to start TLS; TLS follows"),
                ("IMAP", "imaps", self.dovecot.imaps_port, None),
                ("POP3", "pop3s", self.dovecot.pop3s_port, None),
                ("SMTP", "smtps", self.postfix.smtps_port, None)]
        for protocol, scheme, port, starttls in rows:
            with self.subTest(scheme):
                result = self.check("%s://127.0.0.1:%d" % (scheme, port))
                self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
                greeting = (r"^  connect, %s greeting +-> .* \(connection 1 to "
                            r"127\.0\.0\.1:%d, local port \d+\)$" % (protocol, port))
                capabilities = r"mechanisms: .*NTLM"
                steps = ([greeting, capabilities, starttls, self.tls_line(port), capabilities]
                         if starttls else [self.tls_line(port), greeting, capabilities])
                self.assert_steps_in_order(
                    result, steps + [r"^  <authenticate> +-> %s$" % re.escape(accepted[protocol])])
                self.assertFalse([line for line in result.lines if "in the clear" in line],
                                 "\n".join(result.lines))
                self.assertEqual(result.lines[-1],
                                 "verdict: accepted: \"%s\"%s" % (accepted[protocol], STAYED))
                self.assertEqual(result.argv_leaks, [])
        self.assertIn("alice@zeptest", self.dovecot.logged_in())


if __name__ == "__main__":
    unittest.main()

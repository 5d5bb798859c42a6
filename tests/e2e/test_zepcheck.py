#!/usr/bin/python3
"""zepcheck.exe under Wine: the self-test a script author runs against the URL that fails,
here against the impacket acceptor, a server that offers no NTLM, a closed port and a module
that is not a plug-in."""

import http.server
import re
import secrets
import socket
import threading
import unittest

from credential_cache import CredentialCache, logged_on_user
from ntlm_acceptor import start_acceptor
from zepcheck_runner import run_zepcheck

# Base64 of "NTLMSSP\0": the start of every token's text.
TOKEN_TEXT = re.compile(r"TlRMTVNTUA")


class _NoNtlmHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = b"authentication required\n"
        self.send_response(401)
        self.send_header("WWW-Authenticate", "Negotiate")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_no_ntlm_server():
    """A server on 127.0.0.1 that asks for authentication but offers Negotiate only."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _NoNtlmHandler)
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


class ZepcheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice_password = secrets.token_urlsafe(12)
        cls.user_password = secrets.token_urlsafe(12)
        cls.acceptor = start_acceptor({("ZEPTEST", "alice"): cls.alice_password,
                                       (None, logged_on_user()): cls.user_password})
        cls.cache = CredentialCache(cls.user_password)
        cls.no_ntlm = start_no_ntlm_server()
        cls.closed = closed_port()

    @classmethod
    def tearDownClass(cls):
        cls.acceptor.stop()
        cls.cache.remove()
        cls.no_ntlm.shutdown()
        cls.no_ntlm.server_close()
        cls.closed.close()

    def assert_line(self, result, pattern):
        self.assertTrue(any(re.search(pattern, line) for line in result.lines),
                        "no line matches %r:\n%s" % (pattern, "\n".join(result.lines)))

    def assert_steps_in_order(self, result, patterns):
        at = 0
        for pattern in patterns:
            while at < len(result.lines) and not re.search(pattern, result.lines[at]):
                at += 1
            self.assertLess(at, len(result.lines), "missing step %r (in order) in:\n%s"
                            % (pattern, "\n".join(result.lines)))

    def test_a_right_account_is_accepted_step_by_step(self):
        user = logged_on_user()
        cases = [
            ("explicit account", ["--user", "alice", "--domain", "ZEPTEST"], self.alice_password,
             None, "ZEPAUTH_INIT alice <password> ZEPTEST", "ZEPAUTH_SECONDTOKEN",
             "ZEPTEST", "alice"),
            ("logged-on user, single command", [], None, self.cache.environment(),
             "ZEPAUTH_NTLMAUTH token ", "ZEPAUTH_NTLMAUTH token \"\"", None, user),
            ("logged-on user, staged", ["--staged"], None, self.cache.environment(),
             "ZEPAUTH_INIT ", "ZEPAUTH_SECONDTOKEN", None, user),
        ]
        for name, options, password, env, opening, answering, domain, account in cases:
            with self.subTest(name):
                result = run_zepcheck(*options, self.acceptor.url, password=password, env=env,
                                      watch=password)
                self.assertEqual(result.status, 0, "\n".join(result.lines) + result.stderr)
                self.assert_steps_in_order(result, [
                    r"^  GET /protected +-> 401, WWW-Authenticate: NTLM \(connection 1 to ",
                    re.escape(opening),
                    r"-> negotiate \(type 1\), 40 bytes, flags 0x[0-9a-f]{8} \(UNICODE ",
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
            "likely cause: the server refused the account or password"])
        self.assertEqual(self.acceptor.verdicts_snapshot()[-1].reason, "bad-response:ntlmv2")
        # --verbose shows the two tokens and the challenge, and still never the password.
        shown = [line.split(":")[0].strip() for line in result.lines if TOKEN_TEXT.search(line)]
        self.assertEqual(shown, ["negotiate", "challenge", "authenticate"])
        self.assertNotIn(wrong, "\n".join(result.lines) + result.stderr)
        self.assertEqual(result.argv_leaks, [])

    def test_no_handshake_is_exit_status_2_with_its_likely_cause(self):
        no_ntlm = "http://127.0.0.1:%d/protected" % self.no_ntlm.server_address[1]
        closed = "http://127.0.0.1:%d/protected" % self.closed.getsockname()[1]
        cases = [
            ("a server that offers no NTLM", [no_ntlm], None,
             "verdict: no NTLM offered", "likely cause: WWW-Authenticate offers Negotiate only"),
            ("a closed port", [closed], None, "verdict: no connection",
             r"likely cause: cannot connect to 127\.0\.0\.1:\d+: connection refused"),
            ("a module that is not a plug-in", ["--module", r"C:\windows\system32\kernel32.dll",
                                                self.acceptor.url], None,
             "verdict: the module cannot be used", "likely cause: .* exports no getXtable"),
            ("the logged-on user without cached credentials", [self.acceptor.url], None,
             "verdict: no answer to the challenge",
             "likely cause: the package refused the server's challenge: no cached password"),
        ]
        for name, arguments, env, verdict, cause in cases:
            with self.subTest(name):
                result = run_zepcheck(*arguments, env=env)
                self.assertEqual(result.status, 2, "\n".join(result.lines) + result.stderr)
                self.assertEqual(result.lines[-2], verdict)
                self.assertRegex(result.lines[-1], cause)

    def test_any_other_status_is_exit_status_3_and_printed(self):
        result = run_zepcheck(self.acceptor.base_url + "/elsewhere")
        self.assertEqual(result.status, 3, "\n".join(result.lines) + result.stderr)
        self.assertEqual(result.lines[-2], "verdict: the first answer is 404 Not Found "
                                           "\"not found\"")

    def test_a_usage_error_is_one_line_and_exit_status_2(self):
        url = self.acceptor.url
        cases = [
            (["--bogus", url], "unknown option --bogus"),
            (["--password", "secret", url], "the password is never an argument"),
            (["--domain", "ZEPTEST", url], "--domain needs --user"),
            (["--proxy", "nowhere", url], "--proxy needs HOST:PORT"),
            (["https://127.0.0.1/"], "https URLs cannot be checked"),
            ([], "no URL given"),
            (["--user", "alice", url], "no password was read"),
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


if __name__ == "__main__":
    unittest.main()

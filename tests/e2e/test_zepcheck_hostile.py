#!/usr/bin/python3
"""zepcheck.exe under Wine against servers that try to fool, hang or flood it, one row each
(zeptest/acceptors/hostile_server.py plays them): text that draws on a terminal, a scheme name
too long to print, a server that sends one byte a second, endless interim answers, an answer
that nobody asked for, and broken framing; mail servers whose reply never ends and whose
success comes before it was asked for. Every row must end by itself with exit status 2,
say what was wrong, keep every control byte that the server sent out of the output, and stay
within a small resident size."""

import collections
import concurrent.futures
import re
import secrets
import subprocess
import unittest

from zeptest.acceptors import hostile
from zeptest.zepcheck_runner import run_zepcheck

MIB = 1024 * 1024
# A whole handshake under Wine peaks at about 13 MiB resident, a check that ends at the first
# answer at about 8 MiB; storing a flood passes this bound within a second.
PEAK_RSS_LIMIT = 100 * MIB
# Far above any step line, far below the 60,000 characters that a server can put in a header.
LONGEST_LINE = 1000
# zepcheck writes text, line ends and tabs; any other C0 control, DEL or C1 control in its
# output came from the server. After the runner's CRLF-to-LF, a CR left is a bare one.
FOREIGN_CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]")
# A row without a time bound of its own ends at once; the runner kills it after this long
# (zepcheck's own deadline is 60 s by default).
RUN_LIMIT = 90
# Seconds between a timed row's bound and the runner's kill: the run's wall time is asserted.
KILL_MARGIN = 15
PARALLEL_RUNS = 6

NO_NTLM = r"^verdict: neither NTLM nor Negotiate offered$"
ESCAPED_ESC = r"\\x1b"
# A bare CR inside a header line may instead be refused as broken framing.
BARE_CR = r"\bCR\b"
NOT_HTTP = r"not an HTTP/1\.x answer"
UNASKED = r"an answer that nobody asked for"

# name; what the server does (hostile_server.MISBEHAVIOURS); zepcheck's options before the
# URL; the wall time in seconds that the run must end within (None: no bound but RUN_LIMIT);
# regexes that some line of the output (standard output or standard error) must each match.
Row = collections.namedtuple("Row", "name misbehaviour options seconds messages")
ROWS = [
    Row("ESC sequences in the scheme", "escapes", [], None, [NO_NTLM, ESCAPED_ESC]),
    Row("ESC sequences in the scheme, --verbose", "escapes", ["--verbose"], None,
        [NO_NTLM, ESCAPED_ESC]),
    Row("a raw CR and ESC sequences in the scheme", "cr-escapes", [], None,
        [NO_NTLM + "|" + BARE_CR, ESCAPED_ESC + "|" + BARE_CR]),
    Row("a raw CR and ESC sequences in the scheme, --verbose", "cr-escapes", ["--verbose"],
        None, [NO_NTLM + "|" + BARE_CR, ESCAPED_ESC + "|" + BARE_CR]),
    Row("ESC sequences as the challenge, --verbose", "escaped-challenge", ["--verbose"], None,
        [ESCAPED_ESC]),
    Row("a 60,000-character scheme name", "long-scheme", [], None, [NO_NTLM]),
    Row("one byte a second", "dribble", ["--timeout", "10"], 25,
        [r"--timeout.*GET /|GET /.*--timeout"]),
    Row("endless 100 Continue", "continue-flood", [], 60, [r"interim \(1xx\)"]),
    Row("an unsolicited 200 right after the first 401", "unsolicited", [], None,
        [r"an answer that nobody asked for"]),
    Row("Content-Length: -1 on an open connection", "negative-length", [], None,
        [r"Content-Length"]),
    Row("HTTP/1.1 2000000 OK", "huge-status", [], None,
        [r"the status code \"2000000\" is out of range"]),
    Row("an HTTP/0.9 reply", "http09", [], None, [NOT_HTTP]),
    # Its status came, but the answer never ends: no verdict from it, and never exit 0.
    Row("a 200 without a length on a connection kept open", "no-length", ["--timeout", "10"],
        15, [r"-> 200 OK \"welcome\", without a length, on a connection kept open",
             r"^verdict: the answer has no length and never ended$",
             r"the server must close the connection after such an answer, give a "
             r"Content-Length, or chunk the body"]),
    # A mail reply without end is cut at its cap, within the deadline and in little memory.
    Row("an IMAP CAPABILITY answer without end", "imap-endless-capability",
        ["--timeout", "10"], 12, [r"A1 CAPABILITY goes on past 512 lines"]),
    Row("SMTP EHLO lines of 4 KiB without end", "smtp-endless-ehlo", ["--timeout", "10"], 12,
        [r"EHLO zepcheck goes on past 256 KiB"]),
    Row("a POP3 CAPA list without end", "pop3-endless-capa", ["--timeout", "10"], 12,
        [r"CAPA goes on past 512 lines"]),
    # The whole exchange, success included, sent along with the capabilities.
    Row("an IMAP success sent before it was asked for", "imap-answered-ahead", [], None,
        [UNASKED, r"before A2 AUTHENTICATE NTLM was sent"]),
    Row("a POP3 success sent before it was asked for", "pop3-answered-ahead", [], None,
        [UNASKED, r"before AUTH NTLM was sent"]),
    Row("an SMTP success sent before it was asked for", "smtp-answered-ahead", [], None,
        [UNASKED, r"before AUTH NTLM was sent"]),
]

# One row's run: the result (None when the runner had to kill it), what it had printed when
# it was killed, the request lines that the server read, and its log for a failure message.
Played = collections.namedtuple("Played", "result killed requests logs")


def kill_after(row):
    """How long the runner lets a row's run go on."""
    return row.seconds + KILL_MARGIN if row.seconds else RUN_LIMIT


def shown(text, limit=4000):
    """text for a failure message: each control or non-ASCII character as <xx> (its code in
    hex, unlike zepcheck's own \\xXX), cut to limit."""
    escaped = "".join(c if c in "\n\t" or " " <= c < "\x7f" else "<%02x>" % ord(c)
                      for c in text)
    return escaped if len(escaped) <= limit else escaped[:limit] + "... (%d characters)" % len(
        escaped)


class HostileServersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Any password: these servers never check one; it must not show all the same.
        cls.password = secrets.token_urlsafe(12)

    def play(self, row):
        with hostile.start(row.misbehaviour) as server:
            result, killed = None, ""
            try:
                result = run_zepcheck("--user", "alice", "--domain", "ZEPTEST", *row.options,
                                      server.url + "/", password=self.password,
                                      timeout=kill_after(row))
            except subprocess.TimeoutExpired as expired:
                printed = b"".join(filter(None, [expired.output, expired.stderr]))
                killed = "peak %s bytes resident\n%s" % (
                    expired.peak_rss, printed.decode("latin-1").replace("\r\n", "\n"))
            return Played(result, killed, server.requests(), server.logs())

    def test_no_server_fools_hangs_or_floods_zepcheck(self):
        # The long rows first, so that they overlap the short ones.
        order = sorted(ROWS, key=lambda row: -(row.seconds or 0))
        with concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
            runs = {row.name: played for row, played in zip(order, pool.map(self.play, order))}
        for row in ROWS:
            with self.subTest(row.name):
                self.check(row, runs[row.name])

    def check(self, row, played):
        result = played.result
        self.assertIsNotNone(result, "still running after %d s, killed; %s"
                             % (kill_after(row), shown(played.killed)))
        output = result.stdout + result.stderr
        report = "exit status %d after %.1f s, peak %s bytes resident\n%s" % (
            result.status, result.seconds, result.peak_rss, shown(output))
        self.assertEqual(result.status, 2, report)
        # Not a usage error or a failed connection: the row was played.
        self.assertTrue(played.requests, "the server read no request:\n%s\n%s"
                        % (report, played.logs))
        lines = output.split("\n")
        for pattern in row.messages:
            self.assertTrue([line for line in lines if re.search(pattern, line)],
                            "no line matches %r:\n%s" % (pattern, report))
        self.assertIsNone(FOREIGN_CONTROL.search(output), "a control byte the server sent:\n"
                          + report)
        self.assertLessEqual(max(len(line) for line in lines), LONGEST_LINE, report)
        self.assertNotIn(self.password, output)
        self.assertIsNotNone(result.peak_rss, "zepcheck's process was never seen")
        self.assertLess(result.peak_rss, PEAK_RSS_LIMIT, report)
        if row.seconds:
            self.assertLessEqual(result.seconds, row.seconds, report)


if __name__ == "__main__":
    unittest.main()

"""A host that authenticates again and again holds one security context at a time: Wine's NTLM
package keeps one ntlm_auth helper process per live context, so a count of the helpers that one
zephost process started shows what the module still holds."""

import base64
import os
import select
import subprocess
import sys
import time
import unittest

import make_challenge
from zephost import DLL, ZEPHOST, ntlm_message, wine_environment

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from credential_cache import CredentialCache  # noqa: E402

HANDSHAKES = 30
LINE_TIMEOUT = 60  # seconds for any one line of zephost's output


def challenge_text():
    raw = make_challenge.build(make_challenge.DEFAULT_FLAGS, "ZEPTEST", "ZEPSRV", os.urandom(8))
    return base64.b64encode(raw).decode("ascii")


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            # The command name, in parentheses, may hold blanks; the parent follows the state.
            return int(stat.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def helpers_started_by(ancestor):
    """Live ntlm_auth processes that descend from the process ancestor."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                argv = cmdline.read().split(b"\0")
        except OSError:
            continue
        if not argv or os.path.basename(argv[0]) != b"ntlm_auth":
            continue
        pid = int(entry)
        for _ in range(64):  # the chain to init is short; bounded all the same
            pid = parent_of(pid)
            if pid is None or pid <= 1:
                break
            if pid == ancestor:
                found.append(int(entry))
                break
    return found


class ZephostSession:
    """One zephost process fed line by line, as a long-lived host runs a script."""

    def __init__(self, env):
        self.process = subprocess.Popen(["wine", ZEPHOST, DLL], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=wine_environment(env))
        self.pending = b""

    def run(self, line):
        """Runs one command; returns the value delivered, or None when nothing was."""
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        value = None
        while True:
            text = self.read_line()
            if text.startswith("@"):
                return value
            value = text.partition("=")[2]

    def read_line(self):
        deadline = time.monotonic() + LINE_TIMEOUT
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            chunk = os.read(self.process.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                raise AssertionError("zephost gave no line within %d s" % LINE_TIMEOUT)
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode("latin-1").rstrip("\r")

    def close(self):
        self.process.stdin.close()
        try:
            return self.process.wait(timeout=60)
        finally:
            if self.process.poll() is None:
                self.process.kill()


class LongLivedHostTest(unittest.TestCase):
    def setUp(self):
        self.cache = CredentialCache("cached secret")
        self.addCleanup(self.cache.remove)
        self.host = ZephostSession(self.cache.environment())

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)

    def test_repeated_handshakes_leave_one_helper_alive(self):
        for handshake in range(HANDSHAKES):
            opening = self.host.run("ZEPAUTH_NTLMAUTH token")
            self.assertEqual(ntlm_message(opening)[0], 1, handshake)
            answer = self.host.run('ZEPAUTH_NTLMAUTH token "" "" "" %s' % challenge_text())
            self.assertTrue(answer, "the cached credential answers (handshake %d)" % handshake)
            self.assertEqual(ntlm_message(answer)[0], 3, handshake)
        # A helper that Wine has told to go may take a moment to exit.
        deadline = time.monotonic() + 10
        while True:
            helpers = helpers_started_by(self.host.process.pid)
            if len(helpers) <= 1 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertLessEqual(len(helpers), 1, "helpers alive after %d handshakes" % HANDSHAKES)


if __name__ == "__main__":
    unittest.main()

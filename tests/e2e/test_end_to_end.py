#!/usr/bin/python3
"""End to end: the real DLL under Wine, driven the way a script drives it, against an
independent NTLM acceptor (impacket) over HTTP on 127.0.0.1."""

import base64
import glob
import os
import re
import secrets
import shutil
import struct
import tempfile
import unittest

from zeptest import build, release_package
from zeptest.acceptors import ntlm_acceptor
from zeptest.credential_cache import CredentialCache, logged_on_user
from zeptest.script_driver import Server, single_handshake, staged_handshake
from zeptest.zephost import ENCODING, Host, delivered, run_program

def message_type(text):
    raw = base64.b64decode(text, validate=True)
    return struct.unpack("<I", raw[8:12])[0] if raw[:8] == b"NTLMSSP\0" else None


class EndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice_password = secrets.token_urlsafe(12)
        cls.bob_password = secrets.token_urlsafe(12)
        cls.user_password = secrets.token_urlsafe(12)
        cls.acceptor = ntlm_acceptor.start({
            ("ZEPTEST", "alice"): cls.alice_password,
            (None, "bob"): cls.bob_password,
            (None, logged_on_user()): cls.user_password,
        })
        cls.port = cls.acceptor.port

    @classmethod
    def tearDownClass(cls):
        cls.acceptor.stop()

    def last_verdict(self):
        return self.acceptor.verdicts_snapshot()[-1]

    def staged(self, host, *identity, **options):
        return staged_handshake(host, "127.0.0.1", self.port, *identity, **options)

    def test_staged_handshake_with_an_explicit_account_is_accepted(self):
        with Host() as host:
            verdict = self.staged(host, "alice", self.alice_password, "ZEPTEST")
        self.assertEqual(verdict.status, 200, verdict.body)
        self.assertEqual(verdict.body, "ZEPTEST\\alice")
        self.assertEqual(self.last_verdict().reason, "ntlmv2")
        negotiate = delivered(verdict.steps[1], "negotiate")
        authenticate = delivered(verdict.steps[2], "authenticate")
        self.assertEqual((message_type(negotiate), message_type(authenticate)), (1, 3))

    def test_the_wrong_password_is_refused(self):
        with Host() as host:
            verdict = self.staged(host, "alice", self.alice_password + "x", "ZEPTEST")
        self.assertEqual(verdict.status, 401)
        self.assertEqual(self.last_verdict().reason, "bad-response:ntlmv2")

    def test_a_user_name_with_no_domain_is_accepted(self):
        with Host() as host:
            verdict = self.staged(host, "bob", self.bob_password, "")
        self.assertEqual(verdict.status, 200, verdict.body)
        self.assertEqual(verdict.body.split("\\")[-1], "bob")

    def test_the_same_context_makes_a_second_handshake_after_starting_over(self):
        with Host() as host:
            first = self.staged(host, "alice", self.alice_password, "ZEPTEST", stop=False)
            second = self.staged(host, start=False)
        self.assertEqual((first.status, second.status), (200, 200))
        self.assertNotEqual(delivered(first.steps[-1], "authenticate"),
                            delivered(second.steps[-2], "authenticate"))

    def test_an_authenticate_message_replayed_against_a_new_challenge_is_refused(self):
        with Host() as host:
            verdict = self.staged(host, "alice", self.alice_password, "ZEPTEST")
            self.assertEqual(verdict.status, 200)
            replayed = delivered(verdict.steps[2], "authenticate")
            negotiate = delivered(verdict.steps[1], "negotiate")
        server = Server("127.0.0.1", self.port)
        try:
            server.challenge_for(negotiate)
            status, _, _ = server.get(replayed)
        finally:
            server.close()
        self.assertEqual(status, 401)
        self.assertEqual(self.last_verdict().reason, "bad-response:ntlmv2")

    def test_single_command_handshake_of_the_logged_on_user_is_accepted(self):
        cache = CredentialCache(self.user_password)
        try:
            with Host(env=cache.environment()) as host:
                verdict = single_handshake(host, "127.0.0.1", self.port)
        finally:
            cache.remove()
        self.assertEqual(verdict.status, 200, verdict.body)
        self.assertEqual(verdict.body.split("\\")[-1].lower(), logged_on_user().lower())

    def test_staged_commands_with_default_credentials_use_the_logged_on_user(self):
        cache = CredentialCache(self.user_password)
        try:
            with Host(env=cache.environment()) as host:
                verdict = self.staged(host)
        finally:
            cache.remove()
        self.assertEqual(verdict.status, 200, verdict.body)

    def test_single_command_is_refused_when_the_users_secret_does_not_match(self):
        cache = CredentialCache(self.user_password + "-stale")
        try:
            with Host(env=cache.environment()) as host:
                verdict = single_handshake(host, "127.0.0.1", self.port)
        finally:
            cache.remove()
        self.assertEqual(verdict.status, 401)

    def test_without_a_credential_cache_the_answer_is_the_empty_value(self):
        with Host() as host:
            verdict = single_handshake(host, "127.0.0.1", self.port)
        opening, answer = verdict.steps
        self.assertEqual(message_type(delivered(opening, "token")), 1)
        self.assertEqual(answer.deliveries, [("token", "")])
        self.assertIsNone(verdict.status)


def example_header(path):
    """The header of an example script: its comment lines up to the first blank line, without
    their "#"."""
    header = []
    with open(path, encoding=ENCODING) as script:
        for line in script:
            if not line.startswith("#"):
                break
            header.append(line[1:].rstrip("\n"))
    return header


def header_blocks(header):
    """The indented blocks of a header, each as (the prose before it, its lines): the commands
    that run the example, then each output that it describes."""
    blocks, prose, lines = [], [], []
    for line in header:
        if line.startswith("   "):
            lines.append(line.strip())
            continue
        if lines:
            blocks.append((" ".join(prose), lines))
            prose, lines = [], []
        prose.append(line.strip())
    if lines:
        blocks.append((" ".join(prose), lines))
    return blocks


def matches(expected, actual):
    """Whether an output line is as the header describes it: "..." at the end stands for the
    rest of a token, at least one character of it."""
    if expected.endswith("..."):
        start = expected[:-3]
        return actual.startswith(start) and len(actual) > len(start)
    return actual == expected


def no_cache():
    return {}, lambda: None


def cached_secret():
    cache = CredentialCache(secrets.token_urlsafe(12))
    return cache.environment(), cache.remove


def without_ntlm_auth():
    """A PATH that has Wine's programs and nothing else: no Samba ntlm_auth for Wine's NTLM
    package to run."""
    folder = tempfile.mkdtemp(prefix="zepauth-no-ntlm-auth-")
    for program in glob.glob("/usr/bin/wine*"):
        os.symlink(program, os.path.join(folder, os.path.basename(program)))
    return {"PATH": folder}, lambda: shutil.rmtree(folder, ignore_errors=True)


# For each example, in the order of its header: words of the prose before each output that it
# describes, and the environment in which this machine gives that output.
EXAMPLE_OUTPUTS = {
    "single_command.zep": [("For a user with a logon session", cached_secret),
                           ("On a machine with no logon session", no_cache),
                           ("Where the NTLM package cannot run at all", without_ntlm_auth)],
    "staged_handshake.zep": [("The account needs no server", no_cache)],
}


class ReleasePackageTest(unittest.TestCase):
    def test_the_zip_holds_the_programs_documents_reference_and_examples(self):
        with release_package.unpacked("zepauth-package-") as (_, names):
            examples = sorted("examples/" + name for name in EXAMPLE_OUTPUTS)
            reference = sorted("reference/" + os.path.basename(path) for path in
                               glob.glob(os.path.join(build.source_dir(), "reference", "*.md")))
            self.assertIn("reference/zepcheck.md", reference)
            self.assertEqual(sorted(names), sorted(["zepauth.dll", "zephost.exe", "zepcheck.exe",
                                                    "README.md", "LICENSE", "CHANGELOG.md"]
                                                   + reference + examples))

    def test_the_unpacked_readme_s_links_reach_files_of_the_zip(self):
        with release_package.unpacked("zepauth-links-") as (unpacked, names):
            with open(os.path.join(unpacked, "README.md"), encoding="utf-8") as readme:
                links = re.findall(r"\]\(([^)#:\s]+)(?:#[^)]*)?\)", readme.read())
            self.assertIn("reference/zepcheck.md", links)
            for link in links:
                with self.subTest(link):
                    self.assertTrue(os.path.isfile(os.path.join(unpacked, link)), link)

    def assert_output(self, run, expected, what):
        self.assertEqual((run.returncode, run.stderr), (0, ""), what)
        self.assertEqual(len(run.lines), len(expected), "%s: %r" % (what, run.lines))
        for want, got in zip(expected, run.lines):
            self.assertTrue(matches(want, got), "%s: %r, described as %r" % (what, got, want))

    def test_each_example_runs_from_the_unpacked_zip_as_its_header_says(self):
        with release_package.unpacked("zepauth-examples-") as (unpacked, names):
            for name, outputs in EXAMPLE_OUTPUTS.items():
                blocks = header_blocks(example_header(os.path.join(unpacked, "examples", name)))
                (_, commands), described = blocks[0], blocks[1:]
                self.assertEqual(commands, [
                    "Windows: zephost.exe zepauth.dll examples\\" + name,
                    "Wine:    wine zephost.exe zepauth.dll examples/" + name])
                # Under Wine, the Windows command runs with "wine" before it.
                runs = [["wine"] + commands[0].split()[1:], commands[1].split()[1:]]
                self.assertEqual(len(described), len(outputs), "outputs described in " + name)
                for (prose, expected), (words, setting) in zip(described, outputs):
                    self.assertIn(words, prose, name)
                    env, cleanup = setting()
                    try:
                        for argv in runs:
                            with self.subTest(name, output=words, command=" ".join(argv)):
                                run = run_program(argv, env=env, cwd=unpacked)
                                self.assert_output(run, expected, name)
                    finally:
                        cleanup()

    def test_zephost_asked_for_help_prints_its_usage_and_loads_nothing(self):
        with release_package.unpacked("zepauth-help-") as (unpacked, _):
            for asking in ("--help", "-h", "/?"):
                with self.subTest(asking):
                    run = run_program(["wine", "zephost.exe", asking], cwd=unpacked)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertEqual(run.lines[0], "usage: zephost MODULE [SCRIPT]")
                    self.assertIn("Exit status: 0 once the script has run", run.stdout)

    def test_the_unpacked_dll_completes_a_handshake(self):
        with release_package.unpacked("zepauth-package-") as (unpacked, names):
            dll = [n for n in names if n.endswith("zepauth.dll")]
            self.assertEqual(len(dll), 1, names)
            password = secrets.token_urlsafe(12)
            with ntlm_acceptor.start({("ZEPTEST", "carol"): password}) as acceptor:
                with Host(dll=os.path.join(unpacked, dll[0])) as host:
                    verdict = staged_handshake(host, "127.0.0.1", acceptor.port,
                                               "carol", password, "ZEPTEST")
            self.assertEqual(verdict.status, 200, verdict.body)
            self.assertEqual(verdict.body, "ZEPTEST\\carol")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The domain cases: the real DLL under Wine in a Windows-style domain, every logon checked by
the domain controller, the logged-on user's secret from winbindd's real credential cache, with
no stand-in of any kind. They run only inside the domain's namespaces, where test_domain.py
starts them; ZEPAUTH_DOMAIN_DIR names the run's directory.

The users: alice has logged on (her secret is cached), bob is an account a script names
explicitly, carol has never logged on here (nothing cached), dave's password was changed twice
after he logged on (his cached secret is stale) and erin's once. Each handshake is one host
and one keep-alive connection to a web server that hands the answer to the DC.
"""

import functools
import os
import shutil
import subprocess
import unittest

from zeptest import build
from zeptest.domain import controller as domain
from zeptest.domain.controller import DOMAIN
from zeptest.script_driver import Server, sent_tokens, single_steps, staged_steps
from zeptest.zephost import Host

RUN_DIR = os.environ.get("ZEPAUTH_DOMAIN_DIR", "")
PREFIX_SCRIPT = os.path.join(build.source_dir(), "tests", "wine", "prefix.sh")
REFUSED = "NT_STATUS_LOGON_FAILURE"
PATHS = [("ZEPAUTH_NTLMAUTH", single_steps), ("staged, no identity", staged_steps)]

dc = web = None
passwords = {}


def prefix(action):
    """Makes the domain's own Wine prefix ready and keeps its wineserver, started in here, up;
    or stops it. A wineserver outside these namespaces could not serve it."""
    subprocess.run(["bash", PREFIX_SCRIPT, action], check=True, timeout=300,
                   stdin=subprocess.DEVNULL)


def setUpModule():
    global dc, web
    dc = domain.start(RUN_DIR)
    for user in ("alice", "bob", "carol", "dave", "erin"):
        passwords[user] = domain.new_password()
        dc.add_user(user, passwords[user])
    for user in ("alice", "dave", "erin"):
        dc.cache_secret(user, passwords[user])
    # Changed after the logon: dave's password twice, erin's once.
    for user in ("dave", "dave", "erin"):
        dc.set_password(user, domain.new_password())
    web = domain.DomainWeb().start()
    prefix("start")


def tearDownModule():
    prefix("stop")
    web.stop()
    dc.stop()


def handshake(run, user):
    """run(host, server) on a fresh host whose logged-on user is user; returns its verdict."""
    server = Server("127.0.0.1", web.port)
    try:
        with Host(env={"USER": user}) as host:
            return run(host, server)
    finally:
        server.close()


def explicit(user, password):
    """The staged commands with user, password and the domain as the script's identity."""
    return functools.partial(staged_steps, identity=(user, password, DOMAIN))


class DomainTest(unittest.TestCase):

    def assert_accepted(self, verdict, user):
        self.assertEqual((verdict.status, verdict.body), (200, "%s\\%s" % (DOMAIN, user)))
        self.assertEqual(verdict.server.connections(), 1, "the handshake left its connection")

    def assert_refused(self, verdict):
        self.assertEqual((verdict.status, verdict.body), (401, REFUSED))

    def test_no_stand_in_is_in_the_way(self):
        # Wine finds Samba's own ntlm_auth, and the stand-in's password file is not set.
        self.assertEqual(shutil.which("ntlm_auth"), "/usr/bin/ntlm_auth")
        self.assertNotIn("ZEPAUTH_TEST_PASSWORD_FILE", os.environ)

    def test_the_logged_on_user_is_accepted_from_the_real_cache_through_both_paths(self):
        for name, run in PATHS:
            with self.subTest(name):
                self.assert_accepted(handshake(run, "alice"), "alice")

    def test_an_explicit_domain_account_is_accepted_and_a_wrong_password_refused(self):
        # The host's logged-on user is no account of the domain: only the script's identity
        # can count.
        self.assert_accepted(handshake(explicit("bob", passwords["bob"]), "stranger"), "bob")
        self.assert_refused(handshake(explicit("bob", passwords["bob"] + "x"), "stranger"))

    def test_a_cached_secret_that_no_longer_matches_the_password_is_refused(self):
        for name, run in PATHS:
            with self.subTest(name):
                self.assert_refused(handshake(run, "dave"))

    def test_a_secret_one_change_behind_is_accepted_within_the_domain_s_grace(self):
        # As a Windows DC does, Samba's accepts the previous password for an NTLM logon for an
        # hour after a change ("old password allowed period"): a logged-on user whose password
        # was just changed elsewhere is not locked out. Two changes behind is refused (dave).
        self.assert_accepted(handshake(single_steps, "erin"), "erin")

    def test_a_user_with_nothing_cached_gets_the_empty_value_until_a_logon(self):
        for name, run in PATHS:
            with self.subTest(name):
                verdict = handshake(run, "carol")
                self.assertIsNone(verdict.status, verdict.body)
                self.assertEqual(sent_tokens(verdict)[1], "")
        # The same user, once her secret is cached, is accepted: the cache was what lacked.
        dc.cache_secret("carol", passwords["carol"])
        self.assert_accepted(handshake(single_steps, "carol"), "carol")


if __name__ == "__main__":
    unittest.main()

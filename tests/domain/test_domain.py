#!/usr/bin/python3
"""The domain suite: makes the test domain's private namespaces, runs the domain cases
(domain_cases.py) inside them, and checks, from the machine's side, that the machine's samba
directories, its /etc files, host name and loopback addresses are as they were before, and that
no process of the domain outlives the run. Needs root (docs/testing.md: the test domain)."""

import os
import sys
import unittest

from zeptest import build
from zeptest.domain import namespace

RUN_DIR = os.path.join(build.build_dir(), "domain")
# The domain's own Wine prefix: its wineserver must start inside the namespaces.
PREFIX = os.path.join(build.build_dir(), "wineprefix-domain")
LIFETIME = 480


class DomainRunTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.before = namespace.machine_state()
        env = dict(os.environ, ZEPAUTH_DOMAIN_DIR=RUN_DIR, WINEPREFIX=PREFIX,
                   ZEPAUTH_WINE_MODE="win7")
        cases = [sys.executable, "-m", "unittest", "-v", "domain_cases"]
        run = namespace.enter(RUN_DIR, cases, env, LIFETIME)
        cls.status, cls.output = run.wait()
        cls.pid_namespace = run.pid_namespace
        cls.after = namespace.machine_state()
        cls.left = namespace.processes_in(cls.pid_namespace)
        sys.stdout.write("--- the domain cases, inside the namespaces\n" + cls.output)
        sys.stdout.flush()

    def test_the_domain_cases_pass_inside_the_namespaces(self):
        self.assertEqual(self.status, 0, self.output[-4000:])
        self.assertIn("OK", self.output)

    def test_the_machine_samba_directories_and_etc_files_are_unchanged(self):
        self.assertEqual(namespace.differences(self.before, self.after), {})

    def test_no_process_of_the_domain_outlives_it(self):
        self.assertTrue(self.pid_namespace.startswith("pid:["), self.pid_namespace)
        self.assertNotEqual(self.pid_namespace, os.readlink("/proc/self/ns/pid"))
        self.assertEqual(self.left, [])


if __name__ == "__main__":
    unittest.main()

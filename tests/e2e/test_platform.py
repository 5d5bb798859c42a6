#!/usr/bin/python3
"""The platform mode of the Wine prefix (ZEPAUTH_WINE_MODE) as the module sees it: which
security library it binds, from where, and that both command paths still end in a 200.

Wine reports the prefix's Windows version through GetVersionEx, so a prefix set to
Windows 98 is the 9x family to the module (secur32.dll), one set to XP, 7 or 10 the NT
family (security.dll). In the 64-bit prefix the 32-bit module runs under WoW64: the process
sees its system folder as system32, but the files mapped for it come from the 32-bit one,
syswow64. Both facts are read from Wine's loader traces of the host process itself:
WINEDEBUG=+loaddll names every module loaded, +module the file mapped for it."""

import os
import re
import secrets
import unittest

from zeptest.acceptors import ntlm_acceptor
from zeptest.credential_cache import CredentialCache, logged_on_user
from zeptest.script_driver import single_handshake, staged_handshake
from zeptest.zephost import Host

MODE = os.environ.get("ZEPAUTH_WINE_MODE", "win7")

# mode -> (the library that the module binds, the one it must never load, the folder that
# the libraries loaded for the module are mapped from)
PLATFORMS = {
    "win98": ("secur32.dll", "security.dll", r"c:\windows\system32"),
    "winxp": ("security.dll", None, r"c:\windows\system32"),
    "win7": ("security.dll", None, r"c:\windows\system32"),
    "win10": ("security.dll", None, r"c:\windows\system32"),
    "win64": ("security.dll", None, r"c:\windows\syswow64"),
}

TRACE = "-all,+loaddll,+module"
# 0024:trace:loaddll:build_module Loaded L"C:\\windows\\system32\\secur32.dll" at 6D480000: builtin
LOADED = re.compile(r'^([0-9a-f]+):trace:loaddll:\w+ Loaded L?"([^"]+)"', re.M)
# 0024:trace:module:map_image_into_view mapping PE file L"\\??\\C:\\windows\\syswow64\\x.dll" at ...
MAPPED = re.compile(r'^([0-9a-f]+):trace:module:\w+ mapping PE file L"(?:\\\\\?\?\\\\)?([^"]+)"',
                    re.M)


def windows_path(traced):
    return traced.replace("\\\\", "\\").lower()


def name_of(path):
    return path.rsplit("\\", 1)[-1]


def process_trace(trace, program):
    """(modules loaded, files mapped) by the process running program, in order, as lower-case
    Windows paths. Other processes of the prefix (its services) may write to the stream."""
    loads = [(pid, windows_path(path)) for pid, path in LOADED.findall(trace)]
    own = {pid for pid, path in loads if name_of(path) == program}
    if len(own) != 1:
        raise AssertionError("%d processes ran %s in the trace" % (len(own), program))
    mapped = [windows_path(path) for pid, path in MAPPED.findall(trace) if pid in own]
    return [path for pid, path in loads if pid in own], mapped


def after_module(modules, name):
    """The modules (or files) loaded after the one called name (the DLL under test)."""
    return modules[[name_of(path) for path in modules].index(name) + 1:]


class PlatformTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library, cls.never, cls.system = PLATFORMS[MODE]
        cls.password = secrets.token_urlsafe(12)
        cls.user_password = secrets.token_urlsafe(12)
        cls.acceptor = ntlm_acceptor.start({("ZEPTEST", "alice"): cls.password,
                                       (None, logged_on_user()): cls.user_password})

    @classmethod
    def tearDownClass(cls):
        cls.acceptor.stop()

    def traced_handshake(self, handshake, env=None):
        """Runs handshake(host) in a host under the loader traces; returns its verdict and the
        modules loaded and the files mapped by the host process once the DLL was in."""
        with Host(env=dict(env or {}, WINEDEBUG=TRACE)) as host:
            verdict = handshake(host)
        modules, mapped = process_trace(host.stderr(), "zephost.exe")
        return verdict, after_module(modules, "zepauth.dll"), after_module(mapped, "zepauth.dll")

    def assert_binding(self, modules, mapped):
        names = [name_of(path) for path in modules]
        self.assertIn(self.library, names)
        if self.never is not None:
            self.assertNotIn(self.never, names)
        self.assertIn(self.system + "\\" + self.library, mapped)
        self.assertEqual([path for path in mapped if path.startswith("c:\\windows\\")
                          and not path.startswith(self.system + "\\")], [],
                         "every system library of the module mapped from %s" % self.system)

    def test_both_command_paths_bind_the_family_s_library_and_are_accepted(self):
        cache = CredentialCache(self.user_password)
        try:
            # (path, handshake, environment, how the server's 200 ends: the account it names)
            cases = [
                ("staged, explicit account",
                 lambda host: staged_handshake(host, "127.0.0.1", self.acceptor.port,
                                               "alice", self.password, "ZEPTEST"),
                 None, "zeptest\\alice"),
                ("ZEPAUTH_NTLMAUTH, logged-on user",
                 lambda host: single_handshake(host, "127.0.0.1", self.acceptor.port),
                 cache.environment(), "\\" + logged_on_user().lower()),
            ]
            for path, handshake, env, account in cases:
                with self.subTest(path, mode=MODE):
                    verdict, modules, mapped = self.traced_handshake(handshake, env)
                    self.assertEqual(verdict.status, 200, verdict.body)
                    self.assertTrue(verdict.body.lower().endswith(account), verdict.body)
                    self.assert_binding(modules, mapped)
        finally:
            cache.remove()

    def test_the_trace_reader_keeps_to_the_host_process(self):
        def loaded(pid, path):
            return '%s:trace:loaddll:build_module Loaded L"%s" at 10000000: builtin' % (pid, path)

        def mapping(pid, path):
            return ('%s:trace:module:map_image_into_view mapping PE file L"\\\\??\\\\%s"'
                    ' at 0x10000000-0x10002000' % (pid, path))

        trace = "\n".join([
            loaded("0030", r"C:\\windows\\system32\\services.exe"),
            loaded("0024", r"Z:\\b\\zephost.exe"),
            mapping("0030", r"C:\\windows\\system32\\security.dll"),
            loaded("0030", r"C:\\windows\\system32\\security.dll"),
            loaded("0024", r"Z:\\b\\zepauth.dll"),
            mapping("0024", r"C:\\windows\\syswow64\\secur32.dll"),
            loaded("0024", r"C:\\windows\\system32\\secur32.dll"),
        ])
        modules, mapped = process_trace(trace, "zephost.exe")
        self.assertEqual(modules, [r"z:\b\zephost.exe", r"z:\b\zepauth.dll",
                                   r"c:\windows\system32\secur32.dll"])
        self.assertEqual(mapped, [r"c:\windows\syswow64\secur32.dll"])
        self.assertEqual(after_module(modules, "zepauth.dll"),
                         [r"c:\windows\system32\secur32.dll"])


if __name__ == "__main__":
    unittest.main()

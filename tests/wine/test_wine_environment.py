"""The one Wine environment of the tests (zeptest.wine, from scripts/wine-env): every mode's
prefix and architecture, no display, the locale that credentials need, and the caller's own
settings over it. ctest names a suite's prefix from the same file."""

import os
import unittest
from unittest import mock

from zeptest import build, wine

# mode -> (its prefix folder in the build tree, the architecture of that prefix)
MODES = {
    "win98": ("wineprefix-win98", "win32"),
    "winxp": ("wineprefix-winxp", "win32"),
    "win7": ("wineprefix", "win32"),
    "win10": ("wineprefix-win10", "win32"),
    "win64": ("wineprefix-win64", "win64"),
}


class WineEnvironmentTest(unittest.TestCase):
    def test_every_mode_has_a_prefix_of_its_own_in_the_build_tree(self):
        self.assertEqual(wine.prefixes(), {mode: os.path.join(build.build_dir(), folder)
                                           for mode, (folder, _) in MODES.items()})

    def test_each_mode_runs_in_its_prefix_with_its_architecture(self):
        for mode, (folder, architecture) in MODES.items():
            with self.subTest(mode):
                env = wine.environment({"ZEPAUTH_WINE_MODE": mode})
                self.assertEqual((env["WINEPREFIX"], env["WINEARCH"], env["ZEPAUTH_WINE_MODE"]),
                                 (os.path.join(build.build_dir(), folder), architecture, mode))

    def test_no_display_reaches_wine_and_its_channels_are_quiet(self):
        with mock.patch.dict(os.environ, {"DISPLAY": ":0", "WAYLAND_DISPLAY": "wayland-0"}):
            env = wine.environment()
        self.assertNotIn("DISPLAY", env)
        self.assertNotIn("WAYLAND_DISPLAY", env)
        self.assertEqual(env["WINEDEBUG"], "-all")
        self.assertEqual(env["WINEDLLOVERRIDES"], "mscoree=;mshtml=;winemenubuilder.exe=d")
        self.assertEqual(env["LC_ALL"], "C.UTF-8")

    def test_the_caller_s_own_settings_win(self):
        extras = {"WINEDEBUG": "-all,+loaddll", "LC_ALL": "C", "PATH": "/nowhere",
                  "WINEPREFIX": "/tmp/other-prefix"}
        env = wine.environment(extras)
        self.assertEqual({name: env[name] for name in extras}, extras)
        self.assertEqual(env["WINEARCH"], "win32")

    def test_a_mode_that_wine_env_does_not_know_is_refused(self):
        with self.assertRaisesRegex(RuntimeError, "usage"):
            wine.environment({"ZEPAUTH_WINE_MODE": "win95"})

    def test_ctest_gives_a_suite_the_prefix_that_wine_env_names(self):
        mode = os.environ.get("ZEPAUTH_WINE_MODE")
        if mode is None:
            self.skipTest("run through ctest, which names the suite's mode")
        self.assertEqual(os.environ["WINEPREFIX"], wine.prefixes()[mode])


if __name__ == "__main__":
    unittest.main()

"""Two clean builds of the source's HEAD commit, in two folders, give the same release bytes.

Each build is a fresh clone of the commit (what a user who rebuilds a release starts from),
configured with the win32 preset and built up to the package target. The second one runs in a
longer path, at a later time, with another umask, time zone and locale, so that none of them
can reach the programs or the zip. Uncommitted changes are not part of the commit: commit
before running this test. The builds stay in the build tree's reproducible/ folder until the
next run, for comparing them when they differ.
"""

import glob
import os
import shutil
import subprocess
import time
import unittest
import zipfile

SOURCE_DIR = os.environ.get("ZEPAUTH_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("ZEPAUTH_BUILD_DIR", "")
VERSION = os.environ.get("ZEPAUTH_VERSION", "")
JOBS = "8"

BUILDS = (
    ("one", {"TZ": "UTC", "LC_ALL": "C.UTF-8"}, 0o022),
    (os.path.join("second", "a-longer-folder-name"), {"TZ": "Pacific/Auckland", "LC_ALL": "C"},
     0o077),
)


def run(args, cwd, env=None, umask=0o022):
    result = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True,
                            preexec_fn=lambda: os.umask(umask))
    if result.returncode != 0:
        raise AssertionError("%s failed in %s:\n%s%s" % (" ".join(args), cwd, result.stdout,
                                                          result.stderr))
    return result.stdout


def build_release(folder, commit, extra_env, umask):
    """Clones the commit into the folder and builds its package; returns the build folder."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("SOURCE_DATE_EPOCH", "MAKEFLAGS", "CMAKE_BUILD_PARALLEL_LEVEL")}
    env.update(extra_env)
    run(["git", "clone", "--quiet", "--no-checkout", SOURCE_DIR, folder], BUILD_DIR, env, umask)
    run(["git", "checkout", "--quiet", "--detach", commit], folder, env, umask)
    run(["cmake", "--preset", "win32"], folder, env, umask)
    run(["cmake", "--build", "--preset", "win32", "--target", "package", "-j", JOBS], folder,
        env, umask)
    return os.path.join(folder, "build", "win32")


def read(path):
    with open(path, "rb") as data:
        return data.read()


def difference(first, second):
    """Where two byte strings part, in a line short enough to read: None when they are equal."""
    if first == second:
        return None
    offset = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                  min(len(first), len(second)))
    differing = sum(a != b for a, b in zip(first, second))
    return "%d and %d bytes, first difference at offset %#x, %d bytes differ" % (
        len(first), len(second), offset, differing)


class ReproducibleReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (SOURCE_DIR and BUILD_DIR and VERSION):
            raise AssertionError("run through ctest: ZEPAUTH_SOURCE_DIR, _BUILD_DIR, _VERSION")
        cls.commit = run(["git", "rev-parse", "HEAD"], SOURCE_DIR).strip()
        cls.commit_time = int(run(["git", "log", "-1", "--format=%ct", cls.commit], SOURCE_DIR))
        cls.zip_name = "zepauth-%s-win32.zip" % VERSION
        cls.root = os.path.join(BUILD_DIR, "reproducible")
        shutil.rmtree(cls.root, ignore_errors=True)
        os.makedirs(cls.root)
        started = time.monotonic()
        cls.builds = [build_release(os.path.join(cls.root, folder), cls.commit, env, umask)
                      for folder, env, umask in BUILDS]
        print("two clean release builds of %s: %.1f s" % (cls.commit[:12],
                                                         time.monotonic() - started))
        with zipfile.ZipFile(os.path.join(cls.builds[0], cls.zip_name)) as archive:
            cls.entries = archive.infolist()
        cls.programs = [e.filename for e in cls.entries if e.filename.endswith((".dll", ".exe"))]

    def test_the_programs_and_the_zip_are_the_same_bytes(self):
        first, second = self.builds
        for name in self.programs + [self.zip_name, "SHA256SUMS"]:
            with self.subTest(name):
                self.assertIsNone(difference(read(os.path.join(first, name)),
                                             read(os.path.join(second, name))),
                                  "%s differs between %s and %s" % (name, first, second))

    def test_sha256sum_checks_the_zip_and_every_program(self):
        for build in self.builds:
            with self.subTest(build):
                listed = sorted(line.split("  ", 1)[1]
                                for line in read(os.path.join(build, "SHA256SUMS")).decode()
                                .splitlines())
                self.assertEqual(listed, sorted(self.programs + [self.zip_name]))
                checked = run(["sha256sum", "--strict", "-c", "SHA256SUMS"], build)
                self.assertEqual(checked.count(": OK\n"), len(listed), checked)

    def test_the_zip_holds_the_programs_documents_reference_and_examples(self):
        names = [e.filename for e in self.entries]
        examples = sorted(os.path.relpath(p, SOURCE_DIR)
                          for p in glob.glob(os.path.join(SOURCE_DIR, "examples", "*.zep")))
        reference = sorted(os.path.relpath(p, SOURCE_DIR)
                           for p in glob.glob(os.path.join(SOURCE_DIR, "reference", "*.md")))
        self.assertTrue(examples)
        self.assertTrue(reference)
        shipped = ["zepauth.dll", "zephost.exe", "zepcheck.exe", "README.md", "LICENSE",
                   "CHANGELOG.md"]
        self.assertEqual(sorted(names), sorted(shipped + reference + examples))
        self.assertFalse([n for n in names if n.startswith("docs/")], "docs/ stays out")

    def test_entries_are_in_name_order_with_the_commit_date_and_fixed_modes(self):
        # Zip times count in local time without a zone, to two seconds: the commit's UTC time.
        commit_date = time.gmtime(self.commit_time - self.commit_time % 2)[:6]
        names = [e.filename for e in self.entries]
        self.assertEqual(names, sorted(names))
        for entry in self.entries:
            with self.subTest(entry.filename):
                self.assertEqual(entry.date_time, commit_date)
                self.assertEqual(entry.external_attr >> 16, 0o100644)
                self.assertEqual(entry.create_system, 3)
                self.assertEqual(entry.extra, b"")


if __name__ == "__main__":
    unittest.main()

"""The version is set once, in the CMake project: the documents that name it must follow."""

import os
import re
import unittest

SOURCE_DIR = os.environ.get("ZEPAUTH_SOURCE_DIR", "")
VERSION = os.environ.get("ZEPAUTH_VERSION", "")

# x.y.z, but not a part of a longer dotted run such as an address.
VERSION_PATTERN = re.compile(r"(?<![\d.])\d+\.\d+\.\d+(?![\d.])")


def read(name):
    with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as text:
        return text.read()


def section(markdown, heading):
    """The text under a "## heading" up to the next heading of that level."""
    match = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(heading), markdown, re.M | re.S)
    if not match:
        raise AssertionError("no section %r" % heading)
    return match.group(1)


class VersionTest(unittest.TestCase):
    def setUp(self):
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$", "run through ctest: ZEPAUTH_VERSION")

    def test_the_readme_install_section_names_only_the_project_version(self):
        install = section(read("README.md"), "Installing and verifying")
        self.assertIn("zepauth-%s-win32.zip" % VERSION, install)
        self.assertEqual(set(VERSION_PATTERN.findall(install)), {VERSION})

    def test_every_zip_named_in_the_shipped_documents_is_of_the_project_version(self):
        # The quick start, the rebuilding steps and the sample outputs name the zip too.
        documents = ["README.md", os.path.join("reference", "rebuilding.md")]
        for document in documents:
            with self.subTest(document):
                named = set(re.findall(r"zepauth-([\w.]+)-win32", read(document)))
                self.assertEqual(named, {VERSION})

    def test_the_newest_changelog_entry_is_the_project_version(self):
        # Keep a Changelog's "Unreleased" section, when there is one, collects the changes
        # since; it comes first and only there.
        entries = re.findall(r"^## \[([^\]]+)\]", read("CHANGELOG.md"), re.M)
        releases = entries[1:] if entries[:1] == ["Unreleased"] else entries
        self.assertNotIn("Unreleased", releases)
        self.assertEqual(releases[:1], [VERSION])


if __name__ == "__main__":
    unittest.main()

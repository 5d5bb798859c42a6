"""The documents that ship in the zip stay readable on a first screen and hold together.

The README stays short enough to read through (the reference material lives in reference/),
no table cell of a shipped document is longer than a reader takes in at once, every link
between them works both in the repository and in the unpacked zip (relative, to a shipped
file and one of its headings), and every limit of zepcheck/net/limits.h is listed in the
zepcheck reference. Needs no build: runs in every preset.
"""

import glob
import os
import re
import unittest

SOURCE_DIR = os.environ.get("ZEPAUTH_SOURCE_DIR", "")

README_MAX_LINES = 362
CELL_MAX_CHARACTERS = 200

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
LIMIT = re.compile(r"^const\s+[\w\s]+?\s(k\w+)\s*=", re.M)


def read(relative):
    with open(os.path.join(SOURCE_DIR, relative), encoding="utf-8") as text:
        return text.read()


def shipped_documents():
    """The Markdown files that the zip ships, relative to the source folder."""
    reference = sorted(os.path.relpath(path, SOURCE_DIR)
                       for path in glob.glob(os.path.join(SOURCE_DIR, "reference", "*.md")))
    return ["README.md", "CHANGELOG.md"] + reference


def shipped_files():
    examples = [os.path.relpath(path, SOURCE_DIR)
                for path in glob.glob(os.path.join(SOURCE_DIR, "examples", "*.zep"))]
    return set(shipped_documents() + ["LICENSE"] + examples)


def outside_code_blocks(markdown):
    """The lines of a Markdown text with their numbers, fenced code blocks left out."""
    fenced = False
    for number, line in enumerate(markdown.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def table_cells(line):
    """The cells of a Markdown table row: split at each | outside backticks."""
    cells, cell, in_code = [], "", False
    for char in line.strip().strip("|"):
        if char == "`":
            in_code = not in_code
        if char == "|" and not in_code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += char
    cells.append(cell.strip())
    return cells


def anchor(heading):
    """The anchor that GitHub and most viewers give a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(markdown):
    return {anchor(line.lstrip("#")) for _, line in outside_code_blocks(markdown)
            if re.match(r"#{1,6} ", line)}


class DocumentsTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(SOURCE_DIR, "run through ctest: ZEPAUTH_SOURCE_DIR")

    def test_the_readme_fits_a_first_reading(self):
        lines = read("README.md").count("\n")
        self.assertLessEqual(lines, README_MAX_LINES,
                             "README.md has %d lines: move reference material to reference/"
                             % lines)

    def test_no_table_cell_is_longer_than_a_reader_takes_in(self):
        self.assertGreater(len(shipped_documents()), 2, "no reference/*.md found")
        for document in shipped_documents():
            for number, line in outside_code_blocks(read(document)):
                if not line.lstrip().startswith("|"):
                    continue
                for cell in table_cells(line):
                    with self.subTest(document=document, line=number):
                        self.assertLessEqual(len(cell), CELL_MAX_CHARACTERS,
                                             "%s:%d: a cell of %d characters: %.60s..."
                                             % (document, number, len(cell), cell))

    def test_each_link_reaches_a_shipped_file_and_heading(self):
        shipped = shipped_files()
        for document in shipped_documents():
            folder = os.path.dirname(document)
            for number, line in outside_code_blocks(read(document)):
                for target in LINK.findall(line):
                    if re.match(r"[a-z]+:", target):
                        continue
                    with self.subTest(document=document, line=number, link=target):
                        path, _, heading = target.partition("#")
                        linked = os.path.normpath(os.path.join(folder, path)) if path \
                            else document
                        self.assertIn(linked, shipped,
                                      "%s:%d links to %s, which the zip does not hold"
                                      % (document, number, target))
                        if heading and linked.endswith(".md"):
                            self.assertIn(heading, anchors(read(linked)),
                                          "%s:%d: no heading #%s in %s"
                                          % (document, number, heading, linked))

    def test_the_zepcheck_reference_lists_every_limit(self):
        limits = LIMIT.findall(read(os.path.join("zepcheck", "net", "limits.h")))
        self.assertGreater(len(limits), 3)
        listed = read(os.path.join("reference", "zepcheck.md"))
        for name in limits:
            with self.subTest(name):
                self.assertIn("`%s`" % name, listed,
                              "add %s, its value and its reason to reference/zepcheck.md"
                              % name)


class TableCellsTest(unittest.TestCase):
    def test_a_bar_inside_backticks_stays_in_its_cell(self):
        self.assertEqual(table_cells("| `a|b` | c |"), ["`a|b`", "c"])

    def test_anchors_drop_punctuation_and_join_words_with_hyphens(self):
        self.assertEqual(anchor(" When a server refuses: run zepcheck.exe"),
                         "when-a-server-refuses-run-zepcheckexe")


if __name__ == "__main__":
    unittest.main()

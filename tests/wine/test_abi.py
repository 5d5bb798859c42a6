"""The real DLL through the real 32-bit ABI, under Wine: table walk, handler contract, abort."""

import unittest

from zeptest.zephost import run_script

COMMANDS = ["ZEPAUTH_INIT", "ZEPAUTH_FIRSTTOKEN", "ZEPAUTH_SECONDTOKEN", "ZEPAUTH_SHUTDOWN",
            "ZEPAUTH_NTLMAUTH"]


class AbiTest(unittest.TestCase):
    def test_table_walk_finds_five_commands_then_the_terminator(self):
        run = run_script("!name\n!table\n")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.lines[0], 'name="Dudadarodivud Eduzerar"')
        rows = run.lines[1:]
        expected = ['row %d: name="%s" kind="C" zero=0 handler=yes abort=shared' % (i + 1, name)
                    for i, name in enumerate(COMMANDS)]
        expected.append('row 6: name="" kind="" zero=0 handler=no abort=null')
        self.assertEqual(rows, expected)

    def test_every_handler_clears_both_ints_and_returns_its_result(self):
        # zephost presets the two ints to non-zero values before every call. The token
        # commands get argument counts under which they deliver nothing.
        script = "\n".join([
            "ZEPAUTH_SHUTDOWN",
            "ZEPAUTH_FIRSTTOKEN",
            "ZEPAUTH_SECONDTOKEN a b",
            "ZEPAUTH_INIT",
            "ZEPAUTH_SHUTDOWN",
            "ZEPAUTH_NTLMAUTH",
        ]) + "\n"
        run = run_script(script)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.results(), [
            '@ZEPAUTH_SHUTDOWN result="" ints=0,0 returned=stored',
            '@ZEPAUTH_FIRSTTOKEN result="" ints=0,0 returned=stored',
            '@ZEPAUTH_SECONDTOKEN result="" ints=0,0 returned=stored',
            '@ZEPAUTH_INIT result="init complete" ints=0,0 returned=stored',
            '@ZEPAUTH_SHUTDOWN result="" ints=0,0 returned=stored',
            '@ZEPAUTH_NTLMAUTH result="" ints=0,0 returned=stored',
        ])
        self.assertEqual(run.deliveries(), [])

    def test_abort_writes_exactly_external_abort_without_line_end(self):
        run = run_script("!abort 1\n!abort 5\n!abort 6\n")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, "external abortexternal abort")
        self.assertEqual(run.results(), ["@abort 1", "@abort 5", "@!abort unknown directive"])


if __name__ == "__main__":
    unittest.main()

"""Checks the built DLL file itself, with the MinGW binutils' own PE readers."""

import glob
import os
import re
import subprocess
import unittest

from zeptest import build

DLL = build.program("zepauth.dll")
OBJDUMP = "i686-w64-mingw32-objdump"
WINDRES = "i686-w64-mingw32-windres"


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


class DllFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = tool(OBJDUMP, "-p", DLL)

    def test_is_a_32_bit_dll(self):
        self.assertIn("file format pei-i386", tool(OBJDUMP, "-f", DLL))

    def test_exports_exactly_get_xtable_undecorated(self):
        table = self.headers.split("[Ordinal/Name Pointer] Table", 1)[1]
        names = re.findall(r"^\s+\[\s*\d+\]\s+(\S+)\s*$", table, re.M)
        self.assertEqual(names, ["getXtable"])

    def test_imports_only_kernel32_and_msvcrt(self):
        imported = re.findall(r"DLL Name: (\S+)", self.headers)
        self.assertEqual(sorted(imported), ["KERNEL32.dll", "msvcrt.dll"])

    def test_is_relocatable_and_no_execute_compatible(self):
        flags = int(re.search(r"DllCharacteristics\s+([0-9a-fA-F]+)", self.headers).group(1), 16)
        self.assertTrue(flags & 0x0040, "DYNAMIC_BASE")
        self.assertTrue(flags & 0x0100, "NX_COMPAT")

    def test_version_resource_names_the_product_and_version(self):
        resource = tool(WINDRES, "-i", DLL, "-O", "rc")
        self.assertIn('VALUE "ProductName", "Dudadarodivud Eduzerar"', resource)
        version = os.environ.get("ZEPAUTH_VERSION")
        if version:
            self.assertIn('VALUE "ProductVersion", "%s"' % version, resource)
            major, minor, patch = version.split(".")
            self.assertIn("FILEVERSION %s, %s, %s, 0" % (major, minor, patch), resource)

    def test_no_object_of_the_dll_has_static_constructors(self):
        objects = glob.glob(os.path.join(build.build_dir(), "CMakeFiles", "zepauth.dir", "**", "*.obj"),
                            recursive=True)
        self.assertGreater(len(objects), 5)
        for obj in objects:
            sections = tool(OBJDUMP, "-h", obj)
            self.assertNotRegex(sections, r"\.(ctors|init_array)", obj)


class ShippedProgramsTest(unittest.TestCase):
    """zepcheck.exe and zephost.exe ship beside the DLL and must run on a bare system, as the
    DLL does: 32-bit, relocatable and no-execute compatible, importing only system DLLs."""

    # zepcheck's TLS is the system's: Schannel through Secur32, the chain engine in CRYPT32;
    # SHELL32 splits its wide command line.
    PROGRAMS = [("zepcheck.exe", ["CRYPT32.dll", "KERNEL32.dll", "SHELL32.dll", "Secur32.dll",
                                  "WS2_32.dll", "msvcrt.dll"]),
                ("zephost.exe", ["KERNEL32.dll", "msvcrt.dll"])]

    def test_each_is_a_32_bit_program_importing_only_system_dlls(self):
        for name, imports in self.PROGRAMS:
            with self.subTest(name):
                program = build.program(name)
                self.assertIn("file format pei-i386", tool(OBJDUMP, "-f", program))
                headers = tool(OBJDUMP, "-p", program)
                self.assertEqual(sorted(re.findall(r"DLL Name: (\S+)", headers)), imports)
                flags = int(re.search(r"DllCharacteristics\s+([0-9a-fA-F]+)", headers).group(1),
                            16)
                self.assertEqual(flags & 0x0140, 0x0140, "DYNAMIC_BASE and NX_COMPAT")


class StrippedProgramsTest(unittest.TestCase):
    """The three programs of the zip ship without debug sections or a COFF symbol table (the
    static runtimes would bring both, doubling the zip), and with their unwind tables: once
    the symbol table's long names are gone, the linker names .eh_frame by its first eight
    characters, .eh_fram, and the tables stay whole."""

    PROGRAMS = ("zepauth.dll", "zephost.exe", "zepcheck.exe")

    def test_each_has_no_debug_section_nor_symbol_table_and_keeps_its_unwind_tables(self):
        for name in self.PROGRAMS:
            with self.subTest(name):
                program = build.program(name)
                sections = re.findall(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)", tool(OBJDUMP, "-h", program),
                                      re.M)
                names = [section for section, _ in sections]
                self.assertFalse([n for n in names if n.startswith((".debug", ".zdebug"))], names)
                self.assertNotIn("HAS_SYMS", tool(OBJDUMP, "-f", program))
                unwind = [int(size, 16) for section, size in sections
                          if section in (".eh_frame", ".eh_fram")]
                self.assertEqual(len(unwind), 1, names)
                self.assertGreater(unwind[0], 0)


if __name__ == "__main__":
    unittest.main()

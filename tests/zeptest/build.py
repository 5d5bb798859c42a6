"""Where the tests find the build: its programs and package, and the sources. ctest names
them in the environment (ZEPAUTH_BUILD_DIR, ZEPAUTH_SOURCE_DIR, ZEPAUTH_PACKAGE); run by
hand, the build tree is the source tree's build/win32. Read at each call, so that a program
may set ZEPAUTH_BUILD_DIR from its own options first."""

import os

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def source_dir():
    return os.environ.get("ZEPAUTH_SOURCE_DIR") or SOURCE_DIR


def build_dir():
    """The build tree the tests run from (ZEPAUTH_BUILD_DIR, else build/win32)."""
    default = os.path.join(source_dir(), "build", "win32")
    return os.path.abspath(os.environ.get("ZEPAUTH_BUILD_DIR") or default)


def program(name):
    """A file that the build made, such as zephost.exe or zepauth.dll."""
    return os.path.join(build_dir(), name)


def package():
    """The release zip that the package target made ($ZEPAUTH_PACKAGE)."""
    return os.environ.get("ZEPAUTH_PACKAGE", "")

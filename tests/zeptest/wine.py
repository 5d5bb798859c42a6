"""The Wine environment and the platform modes of the tests, as scripts/wine-env gives them:
that file is their one source, for CMake, scripts/demo and this module alike.

    wine.prefixes()                  {mode: prefix folder} of the build tree, in wine-env's order
    wine.environment({"USER": u})    the environment of a Wine program: os.environ, then
                                     scripts/wine-env for its prefix and mode, then the extras

WINEPREFIX and ZEPAUTH_WINE_MODE choose the prefix and its mode: the extras' first (a mode
alone means its prefix of the build tree), then the environment's (ctest names a suite's),
else win7 and its prefix. The extras win over wine-env, so that a test may set WINEDEBUG or
the locale of one run.
"""

import functools
import os
import subprocess

from zeptest import build

DEFAULT_MODE = "win7"
# What bash itself adds to the environment it prints; not part of wine-env's.
SHELL_VARIABLES = ("_", "SHLVL", "PWD", "OLDPWD")
# Sourcing the file takes a few milliseconds; one that has not ended in this long hangs.
SOURCE_TIMEOUT = 60


def script():
    return os.path.join(build.source_dir(), "scripts", "wine-env")


@functools.lru_cache(maxsize=None)
def _prefixes(build_dir):
    done = subprocess.run(["bash", script(), "--prefixes", build_dir], capture_output=True,
                          text=True, timeout=SOURCE_TIMEOUT, check=True)
    return dict(line.split("=", 1) for line in done.stdout.splitlines())


def prefixes():
    """{mode: prefix folder} for every platform mode, in the build tree of the tests."""
    return dict(_prefixes(build.build_dir()))


def modes():
    return list(prefixes())


def chosen_prefix(extra, mode):
    """The prefix that the extras name, or that of the mode they name; else the environment's,
    else the mode's; "" for a mode that wine-env does not know."""
    if "WINEPREFIX" in extra:
        return extra["WINEPREFIX"]
    if "ZEPAUTH_WINE_MODE" in extra or not os.environ.get("WINEPREFIX"):
        return prefixes().get(mode, "")
    return os.environ["WINEPREFIX"]


def environment(extra=None):
    """The environment of a Wine program: scripts/wine-env sourced over os.environ and the
    extras, for the prefix and mode that they name; the extras then win."""
    extra = dict(extra or {})
    merged = dict(os.environ, **extra)
    mode = merged.get("ZEPAUTH_WINE_MODE") or DEFAULT_MODE
    prefix = chosen_prefix(extra, mode)
    # Sourced with this process's PATH: the extras may give the program a PATH of its own,
    # which they put back afterwards.
    done = subprocess.run(
        ["bash", "-c", 'source "$1" "$2" "$3" >&2 && env -0', "wine-env", script(), prefix,
         mode], env=dict(merged, PATH=os.environ.get("PATH", os.defpath)),
        stdin=subprocess.DEVNULL, capture_output=True, timeout=SOURCE_TIMEOUT, check=False)
    if done.returncode != 0:
        raise RuntimeError("scripts/wine-env %s %s failed: %s"
                           % (prefix, mode, done.stderr.decode("utf-8", "replace")))
    env = {}
    for entry in done.stdout.split(b"\0"):
        name, sep, value = entry.partition(b"=")
        if sep:
            env[os.fsdecode(name)] = os.fsdecode(value)
    for name in SHELL_VARIABLES:
        if name in merged:
            env[name] = merged[name]
        else:
            env.pop(name, None)
    env.update(extra)
    return env

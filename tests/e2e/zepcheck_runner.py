"""Runs zepcheck.exe under Wine the way a script author does, and watches that the password
it is given on standard input never shows in any process's arguments while it runs."""

import collections
import glob
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wine"))
from zephost import BUILD_DIR, wine_environment  # noqa: E402  (the Wine tests' runner)

ZEPCHECK = os.path.join(BUILD_DIR, "zepcheck.exe")

# One check is a handful of Wine and ntlm_auth starts; one that runs this long hangs.
RUN_TIMEOUT = 120
WATCH_INTERVAL = 0.01

Result = collections.namedtuple("Result", "status lines stderr argv_leaks")


def _arguments_holding(secret):
    found = []
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(path, "rb") as handle:
                arguments = handle.read()
        except OSError:
            continue  # the process ended meanwhile
        if secret in arguments:
            found.append(arguments.replace(b"\0", b" ").decode("latin-1"))
    return found


class _ArgumentWatch(threading.Thread):
    """Reads every process's arguments over and over until told to stop."""

    def __init__(self, secret):
        super().__init__(daemon=True)
        self.secret = secret.encode()
        self.leaks = []
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(WATCH_INTERVAL):
            self.leaks.extend(_arguments_holding(self.secret))
        self.leaks.extend(_arguments_holding(self.secret))


def run_zepcheck(*arguments, password=None, env=None, watch=None):
    """Runs zepcheck.exe with arguments; password, when given, is written as one line to its
    standard input. watch is a secret to look for in every process's arguments meanwhile."""
    watcher = _ArgumentWatch(watch) if watch else None
    if watcher:
        watcher.start()
    try:
        done = subprocess.run(["wine", ZEPCHECK] + list(arguments),
                              input=(password + "\n").encode() if password is not None else b"",
                              capture_output=True, env=wine_environment(env),
                              timeout=RUN_TIMEOUT, check=False)
    finally:
        if watcher:
            watcher.done.set()
            watcher.join()
    stdout = done.stdout.decode("latin-1").replace("\r\n", "\n")
    return Result(done.returncode, stdout.splitlines(), done.stderr.decode("latin-1"),
                  watcher.leaks if watcher else [])

"""Runs zepcheck.exe under Wine the way a script author does, and watches that the password
it is given on standard input never shows in the arguments of zepcheck or of any process it
starts (Wine's, Samba's ntlm_auth) while it runs. The servers' own processes are not watched:
a test fixture may hand its helper a password as an argument."""

import collections
import glob
import os
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wine"))
# The Wine tests' runner.
from zephost import BUILD_DIR, descends_from, wine_environment  # noqa: E402

ZEPCHECK = os.path.join(BUILD_DIR, "zepcheck.exe")

# One check is a handful of Wine and ntlm_auth starts; one that runs this long hangs.
RUN_TIMEOUT = 120
WATCH_INTERVAL = 0.01

Result = collections.namedtuple("Result", "status lines stderr argv_leaks")


def _arguments_holding(secret, root):
    found = []
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(path, "rb") as handle:
                arguments = handle.read()
        except OSError:
            continue  # the process ended meanwhile
        if secret in arguments and descends_from(int(path.split("/")[2]), root):
            found.append(arguments.replace(b"\0", b" ").decode("latin-1"))
    return found


class _ArgumentWatch(threading.Thread):
    """Reads the arguments of root's process tree over and over until told to stop."""

    def __init__(self, secret, root):
        super().__init__(daemon=True)
        self.secret = secret.encode()
        self.root = root
        self.leaks = []
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(WATCH_INTERVAL):
            self.leaks.extend(_arguments_holding(self.secret, self.root))


def run_zepcheck(*arguments, password=None, env=None, watch=None, program=ZEPCHECK):
    """Runs zepcheck.exe (the build's, or program) with arguments; password, when given, is
    written as one line to its standard input. watch is a secret to look for meanwhile in the
    arguments of its process tree."""
    process = subprocess.Popen(["wine", program] + list(arguments), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=wine_environment(env))
    watcher = _ArgumentWatch(watch, process.pid) if watch else None
    if watcher:
        watcher.start()
    try:
        stdout, stderr = process.communicate(
            (password + "\n").encode() if password is not None else b"", timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    finally:
        if watcher:
            watcher.done.set()
            watcher.join()
    stdout = stdout.decode("latin-1").replace("\r\n", "\n")
    return Result(process.returncode, stdout.splitlines(), stderr.decode("latin-1"),
                  watcher.leaks if watcher else [])

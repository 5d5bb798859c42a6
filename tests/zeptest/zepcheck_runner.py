"""Runs zepcheck.exe under Wine the way a script author does, and watches that the password
it is given on standard input never shows in the arguments of zepcheck or of any process it
starts (Wine's, Samba's ntlm_auth) while it runs. The servers' own processes are not watched:
a test fixture may hand its helper a password as an argument."""

import collections
import subprocess
import threading

from zeptest import build, wine
from zeptest.processes import arguments_holding

# One check is a handful of Wine and ntlm_auth starts; one that runs this long hangs.
RUN_TIMEOUT = 120
WATCH_INTERVAL = 0.01

Result = collections.namedtuple("Result", "status lines stderr argv_leaks")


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
            self.leaks.extend(arguments_holding(self.secret, self.root))


def run_zepcheck(*arguments, password=None, env=None, watch=None, program=None):
    """Runs zepcheck.exe (the build's, or program) with arguments; password, when given, is
    written as one line to its standard input. watch is a secret to look for meanwhile in the
    arguments of its process tree."""
    program = program or build.program("zepcheck.exe")
    process = subprocess.Popen(["wine", program] + list(arguments), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=wine.environment(env))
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

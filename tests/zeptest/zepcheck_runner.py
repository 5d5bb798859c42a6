"""Runs zepcheck.exe under Wine the way a script author does, and watches that the password
it is given on standard input never shows in the arguments of zepcheck or of any process it
starts (Wine's, Samba's ntlm_auth) while it runs. The servers' own processes are not watched:
a test fixture may hand its helper a password as an argument. Each run also measures its wall
time and the peak resident size of zepcheck's own process."""

import collections
import os
import subprocess
import threading
import time

from zeptest import build, wine
from zeptest.processes import arguments_holding

# One check is a handful of Wine and ntlm_auth starts; one that runs this long hangs.
RUN_TIMEOUT = 120
WATCH_INTERVAL = 0.01

# stdout is the whole text, lines its lines; peak_rss is in bytes (None when zepcheck's
# process was never seen), seconds the wall time from start to exit.
Result = collections.namedtuple("Result", "status lines stderr argv_leaks stdout peak_rss seconds")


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


def _status_fields(pid):
    """The fields of /proc/PID/status, or {} once the process has ended."""
    try:
        with open("/proc/%d/status" % pid) as handle:
            return dict(line.split(":\t", 1) for line in handle.read().splitlines()
                        if ":\t" in line)
    except OSError:
        return {}


def _resident_bytes(fields):
    """The larger of the process's resident size and its peak so far, in bytes (0 for a
    zombie, whose memory is gone)."""
    sizes = [int(fields[name].split()[0]) * 1024 for name in ("VmRSS", "VmHWM") if name in fields]
    return max(sizes, default=0)


class _MemoryWatch(threading.Thread):
    """Keeps the peak resident size of process pid while it is named name. Under Wine,
    `wine PROGRAM` becomes the program's own process, with the same PID and the program's
    name; what ran under that PID before (Wine's loader) is not counted."""

    def __init__(self, name, pid):
        super().__init__(daemon=True)
        self.name = name[:15]  # the kernel keeps 15 characters of a process's name
        self.pid = pid
        self.peak = None
        self.done = threading.Event()

    def run(self):
        while True:
            stop = self.done.wait(WATCH_INTERVAL)
            fields = _status_fields(self.pid)
            size = _resident_bytes(fields)
            if fields.get("Name") == self.name and size:
                self.peak = max(self.peak or 0, size)
            if stop:
                return


def _stop(watchers):
    for watcher in watchers:
        watcher.done.set()
        watcher.join()


def run_zepcheck(*arguments, password=None, env=None, watch=None, program=None,
                 timeout=RUN_TIMEOUT, launcher=()):
    """Runs zepcheck.exe (the build's, or program) with arguments; password, when given, is
    written as one line to its standard input. watch is a secret to look for meanwhile in the
    arguments of its process tree. launcher is the command before `wine`, one that execs it
    (`ip netns exec NAME`), so that zepcheck keeps the PID that is watched. A run that takes longer than timeout seconds is killed and
    raises subprocess.TimeoutExpired, with what it had printed and its peak_rss."""
    program = program or build.program("zepcheck.exe")
    started = time.monotonic()
    process = subprocess.Popen(list(launcher) + ["wine", program] + list(arguments),
                               stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=wine.environment(env))
    watchers = [_MemoryWatch(os.path.basename(program), process.pid)]
    if watch:
        watchers.append(_ArgumentWatch(watch, process.pid))
    for watcher in watchers:
        watcher.start()
    try:
        stdout, stderr = process.communicate(
            (password + "\n").encode() if password is not None else b"", timeout=timeout)
        seconds = time.monotonic() - started
    except subprocess.TimeoutExpired as expired:
        process.kill()
        # What it had printed and its peak size by then, for the failure message.
        expired.output, expired.stderr = process.communicate()
        _stop(watchers)
        expired.peak_rss = watchers[0].peak
        raise
    finally:
        _stop(watchers)
    # Wine writes each line end to a pipe as CRLF.
    stdout = stdout.decode("latin-1").replace("\r\n", "\n")
    return Result(process.returncode, stdout.splitlines(),
                  stderr.decode("latin-1").replace("\r\n", "\n"),
                  watchers[1].leaks if watch else [], stdout, watchers[0].peak, seconds)

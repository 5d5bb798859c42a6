"""Runs zepcheck.exe under Wine the way a script author does, and watches that the password
it is given on standard input never shows in the arguments of zepcheck or of any process it
starts (Wine's, Samba's ntlm_auth) while it runs. The servers' own processes are not watched:
a test fixture may hand its helper a password as an argument. Each run also measures its wall
time and the peak resident size of zepcheck's own process."""

import collections
import os
import pty
import re
import select
import subprocess
import termios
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
        self.secret = secret if isinstance(secret, bytes) else secret.encode()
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


def _line(password):
    if password is None:
        return b""
    return (password if isinstance(password, bytes) else password.encode()) + b"\n"


def run_zepcheck(*arguments, password=None, env=None, watch=None, program=None,
                 timeout=RUN_TIMEOUT, launcher=()):
    """Runs zepcheck.exe (the build's, or program) with arguments; password, when given, is
    written as one line to its standard input (text as UTF-8, bytes as they are). watch is a secret to look for meanwhile in the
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
            _line(password), timeout=timeout)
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


# What Wine's console draws around the text on a terminal: cursor moves and erasures. It draws
# a blank as a move of the cursor to the right.
_TERMINAL_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
_CURSOR_RIGHT = re.compile(rb"\x1b\[(\d*)C")


def _as_text(shown):
    blanks = _CURSOR_RIGHT.sub(lambda move: b" " * int(move.group(1) or 1), shown)
    return _TERMINAL_CONTROL.sub(b"", blanks).decode("utf-8", "replace")


def _is_raw(terminal):
    return not termios.tcgetattr(terminal)[3] & termios.ECHO


def run_zepcheck_at_terminal(*arguments, typed, env=None, timeout=RUN_TIMEOUT):
    """Runs zepcheck.exe with a pseudo-terminal for its standard streams, which Wine makes its
    console, and types typed (text, sent as the terminal's UTF-8) and Enter once the password
    prompt shows and the console reads. Returns (status, what the terminal showed, as text
    without its control sequences). A run past timeout seconds is killed and raises
    subprocess.TimeoutExpired."""
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen(["wine", build.program("zepcheck.exe")] + list(arguments),
                                   stdin=slave, stdout=slave, stderr=slave,
                                   env=wine.environment(env), start_new_session=True)
    finally:
        os.close(slave)
    shown = b""
    sent = False
    deadline = time.monotonic() + timeout
    try:
        while True:
            # Wine sets the terminal raw when its console first reads: typed before that, the
            # line would be echoed by the terminal itself and its Enter never reach the console.
            if not sent and b"Password for" in shown and _is_raw(master):
                os.write(master, typed.encode() + b"\r")
                sent = True
            left = deadline - time.monotonic()
            if left <= 0:
                raise subprocess.TimeoutExpired(process.args, timeout, output=shown)
            ready, _, _ = select.select([master], [], [], min(left, 0.5 if sent else 0.02))
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                data = os.read(master, 4096)
            except OSError:  # the terminal's other side has closed: the program has ended
                break
            if not data:
                break
            shown += data
        status = process.wait(timeout=max(deadline - time.monotonic(), 1))
    except BaseException:
        process.kill()
        process.wait()
        raise
    finally:
        os.close(master)
    return status, _as_text(shown)


def report(result):
    """A run's report and standard error, as a failed assertion shows them."""
    return "\n".join(result.lines) + "\n" + result.stderr


class StepAssertions:
    """For a unittest.TestCase: the step lines of a zepcheck report, in order."""

    def assert_steps_in_order(self, result, patterns):
        """Each pattern matches a line of the report, each after the previous one's."""
        at = 0
        for pattern in patterns:
            while at < len(result.lines) and not re.search(pattern, result.lines[at]):
                at += 1
            self.assertLess(at, len(result.lines),
                            "missing step %r (in order) in:\n%s" % (pattern, report(result)))
            at += 1

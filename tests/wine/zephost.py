"""Runs zephost.exe with the real DLL under Wine, the way a script author's host would."""

import base64
import os
import select
import struct
import subprocess
import time

BUILD_DIR = os.environ.get("ZEPAUTH_BUILD_DIR",
                           os.path.join(os.path.dirname(__file__), "..", "..", "build", "win32"))
ZEPHOST = os.path.join(BUILD_DIR, "zephost.exe")
DLL = os.path.join(BUILD_DIR, "zepauth.dll")
LINE_TIMEOUT = 60  # seconds for any one line of a long-lived zephost's output


def wine_environment(extra=None):
    """The Wine environment of the tests; extra may name another prefix and its platform
    mode (ZEPAUTH_WINE_MODE, one of scripts/wine-env's modes, win7 when unset)."""
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(BUILD_DIR, "wineprefix"))
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree=;mshtml=;winemenubuilder.exe=d"
    env.pop("DISPLAY", None)
    env.update(extra or {})
    # Only the 64-bit mode's prefix has another architecture.
    env["WINEARCH"] = "win64" if env.get("ZEPAUTH_WINE_MODE") == "win64" else "win32"
    return env


class Run:
    """What one zephost run printed: deliveries, results and the raw streams."""

    def __init__(self, stdout, stderr, returncode):
        self.stdout = stdout
        self.stderr = stderr
        self.returncode = returncode
        self.lines = stdout.splitlines()

    def deliveries(self):
        """(name, value) of every delivery, in order."""
        found = []
        for line in self.lines:
            if line.startswith(("@", "#", "row ", "name=\"")):
                continue
            name, _, value = line.partition("=")
            found.append((name, value))
        return found

    def results(self):
        return [line for line in self.lines if line.startswith("@")]


def run_script(script, dll=DLL, env=None, timeout=120):
    """Runs a script (text, one command per line) through zephost.exe under Wine."""
    done = subprocess.run(["wine", ZEPHOST, dll], input=script.encode(), capture_output=True,
                          env=wine_environment(env), timeout=timeout, check=False)
    return Run(done.stdout.decode("latin-1").replace("\r\n", "\n"),
               done.stderr.decode("latin-1"), done.returncode)


def ntlm_message(text):
    """Decodes a Base64 NTLM message; returns (message type, raw bytes)."""
    raw = base64.b64decode(text, validate=True)
    if len(raw) < 12 or raw[:8] != b"NTLMSSP\0":
        raise ValueError("not an NTLM message: %r" % raw[:12])
    return struct.unpack("<I", raw[8:12])[0], raw


def parent_of(pid):
    """The parent of process pid, or 0 when it has ended or cannot be read."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            # The command name, in parentheses, may hold blanks; the parent follows the state.
            return int(stat.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def descends_from(pid, root):
    """Whether process pid is root or one of its descendants."""
    for _ in range(64):  # the chain to init is short; bounded all the same
        if pid == root:
            return True
        if pid <= 1:
            return False
        pid = parent_of(pid)
    return False


def helpers_started_by(ancestor):
    """Live ntlm_auth processes that descend from the process ancestor."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                argv = cmdline.read().split(b"\0")
        except OSError:
            continue
        pid = int(entry)
        if argv and os.path.basename(argv[0]) == b"ntlm_auth" and descends_from(pid, ancestor):
            found.append(pid)
    return found


class ZephostSession:
    """One zephost process fed line by line, as a long-lived host runs a script."""

    def __init__(self, env=None, dll=DLL):
        self.process = subprocess.Popen(["wine", ZEPHOST, dll], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=wine_environment(env))
        self.pending = b""

    def run(self, line):
        """Runs one command; returns the value delivered, or None when nothing was."""
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        value = None
        while True:
            text = self.read_line()
            if text.startswith("@"):
                return value
            value = text.partition("=")[2]

    def read_line(self):
        deadline = time.monotonic() + LINE_TIMEOUT
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            chunk = os.read(self.process.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                raise AssertionError("zephost gave no line within %d s" % LINE_TIMEOUT)
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode("latin-1").rstrip("\r")

    def close(self):
        self.process.stdin.close()
        try:
            return self.process.wait(timeout=60)
        finally:
            if self.process.poll() is None:
                self.process.kill()

"""Runs zephost.exe with the real DLL under Wine, the way a script author's host would."""

import base64
import os
import struct
import subprocess

BUILD_DIR = os.environ.get("ZEPAUTH_BUILD_DIR",
                           os.path.join(os.path.dirname(__file__), "..", "..", "build", "win32"))
ZEPHOST = os.path.join(BUILD_DIR, "zephost.exe")
DLL = os.path.join(BUILD_DIR, "zepauth.dll")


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

"""The one driver of zephost.exe, the try-it host, with the real DLL under Wine: a whole
script run at once, or one long-lived host fed a command at a time, as a script author's
host runs a script.

    run = run_script("ZEPAUTH_NTLMAUTH token\\n")       # run.deliveries(), run.results()
    with Host() as host:
        step = host.run("ZEPAUTH_INIT", "alice", "pw", "CORP")
        delivered(host.run("ZEPAUTH_FIRSTTOKEN", "negotiate"), "negotiate")

zephost answers each command with its deliveries, "name=value", then one result line
starting with "@". Both take an environment of extras (wine.environment: the prefix, its
mode, a credential cache's PATH) and a DLL (the build's by default).
"""

import collections
import queue
import subprocess
import threading

from zeptest import build, wine

# Script lines reach the DLL as bytes of the ANSI code page, 1252 in our prefixes, and what
# the module hands back (a name as the script gave it) comes in the same bytes: the host's
# lines are text of that code page both ways. Wine's own diagnostics on standard error can
# be any bytes.
ENCODING = "cp1252"
DIAGNOSTICS_ENCODING = "latin-1"

# A command through Wine and the security package takes a few tens of milliseconds; a
# command that has not answered in this long never will.
COMMAND_TIMEOUT = 60.0
SCRIPT_TIMEOUT = 120

Step = collections.namedtuple("Step", "command deliveries result")


class HostError(Exception):
    pass


def command(dll=None):
    return ["wine", build.program("zephost.exe"), dll or build.program("zepauth.dll")]


def quote(argument):
    if "\"" in argument or "\n" in argument:
        raise ValueError("a script argument cannot hold a double quote or a line end")
    return "\"%s\"" % argument


def answer_line(raw):
    return raw.decode(ENCODING, "replace").rstrip("\r\n")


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


def run_program(argv, script="", env=None, cwd=None, timeout=SCRIPT_TIMEOUT):
    """Runs a zephost command line (argv, "wine" first) to its end, with script (text, one
    command per line) on its standard input."""
    done = subprocess.run(argv, input=script.encode(ENCODING), capture_output=True, cwd=cwd,
                          env=wine.environment(env), timeout=timeout, check=False)
    return Run(done.stdout.decode(ENCODING, "replace").replace("\r\n", "\n"),
               done.stderr.decode(DIAGNOSTICS_ENCODING), done.returncode)


def run_script(script, dll=None, env=None, timeout=SCRIPT_TIMEOUT):
    """Runs a script through the build's zephost.exe at once."""
    return run_program(command(dll), script, env, timeout=timeout)


class Host:
    """zephost.exe kept running; run() sends one command and reads its answer."""

    def __init__(self, dll=None, env=None):
        self._process = subprocess.Popen(command(dll), stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         env=wine.environment(env))
        self._lines = queue.Queue()
        self._errors = []
        # Readers of their own: a host under Wine's traces writes more to standard error
        # than a pipe holds, and must never wait for us.
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._drain, daemon=True).start()

    @property
    def pid(self):
        return self._process.pid

    def _read(self):
        for raw in self._process.stdout:
            self._lines.put(answer_line(raw))
        self._lines.put(None)

    def _drain(self):
        for raw in self._process.stderr:
            self._errors.append(raw.decode(DIAGNOSTICS_ENCODING))

    def stderr(self):
        return "".join(self._errors)

    def run(self, name, *arguments):
        """Runs one command; returns its deliveries as (name, value) pairs and its result line."""
        line = " ".join([name] + [quote(a) for a in arguments])
        self._process.stdin.write((line + "\n").encode(ENCODING))
        self._process.stdin.flush()
        deliveries = []
        while True:
            try:
                answer = self._lines.get(timeout=COMMAND_TIMEOUT)
            except queue.Empty:
                raise HostError("no answer to %s within %.0f s" % (name, COMMAND_TIMEOUT))
            if answer is None:
                raise HostError("zephost ended during %s: %s" % (name, self.stderr()))
            if answer.startswith("@"):
                return Step(name, deliveries, answer)
            name_delivered, _, value = answer.partition("=")
            deliveries.append((name_delivered, value))

    def close(self):
        """Ends the script (standard input closed); returns zephost's exit status."""
        if self._process.poll() is None:
            self._process.stdin.close()
            try:
                self._process.wait(timeout=COMMAND_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        return self._process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def delivered(step, name):
    """The one value that a step delivered under name."""
    values = [value for delivered_name, value in step.deliveries if delivered_name == name]
    if len(values) != 1:
        raise HostError("%s delivered %r, expected one value under %s"
                        % (step.command, step.deliveries, name))
    return values[0]

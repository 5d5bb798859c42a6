"""One server process of a test: started on a free port of 127.0.0.1 with its configuration in
its own directory of the build tree, waited for until it listens, stopped by its PID.

Every server runs under coreutils' `timeout`, so that a test runner killed halfway (a ctest
timeout) cannot leave it behind for longer than its lifetime.
"""

import http.client
import os
import pwd
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import tempfile
import time

from zeptest import build

ADDRESS = "127.0.0.1"

# Squid and Apache listen within a second here; a server that has not in this long is broken.
START_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
# Longer than any e2e test's ctest timeout: the bound for a server whose test went away.
DEFAULT_LIFETIME = 900
# A free port can be taken by another process between our probe and the server's bind; a
# server that failed for that reason is started again on another port, this often.
PORT_ATTEMPTS = 3
ADDRESS_IN_USE = ("Address already in use", "(98)", "EADDRINUSE")


class ServerError(Exception):
    """A server could not be started (the test that needs it fails)."""


def reachable_by_others(path):
    """Whether users other than its owner can reach path: every folder on the way to it lets
    others through."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def servers_root():
    """Where the servers' directories go: build/win32/servers. Run as root, Squid and Apache
    switch to an unprivileged user, who must reach their directory; a build tree inside a
    private folder (a clone made in `mktemp -d`, say) is out of that user's reach, and then
    the directories go to the system's temporary folder instead."""
    root = os.path.join(build.build_dir(), "servers")
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o755)  # whatever the umask made of it
    if not running_as_root() or reachable_by_others(root):
        return root
    return tempfile.gettempdir()


def server_directory(name):
    """A fresh directory for one server's configuration, state and logs, readable by the
    unprivileged users that Squid and Apache switch to when run as root."""
    directory = tempfile.mkdtemp(prefix="zepauth-" + name + "-", dir=servers_root())
    os.chmod(directory, 0o755)
    return directory


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((ADDRESS, 0))
        return probe.getsockname()[1]


def running_as_root():
    return os.geteuid() == 0


def hand_to(user, *paths):
    """Makes paths owned by user when we are root (the server drops to that user)."""
    if not running_as_root():
        return
    entry = pwd.getpwnam(user)
    for path in paths:
        os.chown(path, entry.pw_uid, entry.pw_gid)


def write_file(path, text, mode=0o644):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(descriptor, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.chmod(path, mode)
    return path


def listening(port):
    try:
        with socket.create_connection((ADDRESS, port), timeout=1.0):
            return True
    except OSError:
        return False


def answers_as(port, server_name, tls=False):
    """Whether an HTTP server that names itself server_name answers on the port (over TLS,
    whatever its certificate, when tls): a bare connection could be to another process that
    took the port first."""
    if tls:
        connection = http.client.HTTPSConnection(
            ADDRESS, port, timeout=1.0, context=ssl._create_unverified_context())
    else:
        connection = http.client.HTTPConnection(ADDRESS, port, timeout=1.0)
    try:
        connection.request("GET", "/")
        response = connection.getresponse()
        response.read()
        return server_name in (response.getheader("Server") or "")
    except (OSError, http.client.HTTPException):  # ssl.SSLError is an OSError
        return False
    finally:
        connection.close()


def tail(path, lines=40):
    try:
        with open(path, encoding="utf-8", errors="replace") as handle:
            return "".join(handle.readlines()[-lines:])
    except OSError:
        return ""


def remove_directory(directory):
    """Removes a server's directory once it has stopped, unless ZEPAUTH_KEEP_SERVER_DIRS=1
    asks to keep its configuration and logs for a look."""
    if os.environ.get("ZEPAUTH_KEEP_SERVER_DIRS") != "1":
        shutil.rmtree(directory, ignore_errors=True)


def terminate(process):
    """Ends a server's process, unless it has ended: SIGTERM, and SIGKILL when it has not
    ended STOP_TIMEOUT later; returns once it has been reaped."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=STOP_TIMEOUT)


class Stoppable:
    """`with server:` stops it at the end of the block."""

    def stop(self):
        raise NotImplementedError

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class InFrontOf:
    """Mixed into a ServerProcess that needs a server of its own behind it (Squid's origin,
    Postfix's Dovecot), made by behind() in its directory: that one starts first and stops
    last, and a failed start stops both."""

    backend = None

    def behind(self):
        raise NotImplementedError

    def start(self):
        self.backend = self.behind()
        try:
            self.backend.start()
            return super().start()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        # This one first, so that its directory, the parent of the one behind, is still there.
        self._terminate()
        if self.backend is not None:
            self.backend.stop()
        super().stop()


class ServerProcess(Stoppable):
    """A server process with a port. Subclasses set `name` and implement command(port)
    (the argument list, run in self.directory) and may override environment() and
    log_files(). Use with `with` or call stop(); stop() is safe to call twice."""

    name = "server"
    lifetime = DEFAULT_LIFETIME
    # What the server calls itself in its Server header.
    server_header = None
    # subprocess.PIPE for a server driven by commands on its standard input (self.stdin).
    stdin_mode = subprocess.DEVNULL

    def __init__(self, directory=None):
        self.directory = directory or server_directory(self.name)
        os.makedirs(self.directory, exist_ok=True)
        self.port = None
        self.pid = None
        self._process = None
        self._output = os.path.join(self.directory, "output.log")
        self.stdin = None

    @property
    def url(self):
        return "http://%s:%d" % (ADDRESS, self.port)

    def command(self, port):
        raise NotImplementedError

    def environment(self):
        return dict(os.environ)

    def ready(self, port):
        """Whether this server, and not another process, now answers on the port."""
        if self.server_header is None:
            return listening(port)
        return answers_as(port, self.server_header)

    def log_files(self):
        return [self._output]

    def logs(self):
        """The tails of the server's logs, for a failure message."""
        return "\n".join("--- %s\n%s" % (os.path.basename(p), tail(p)) for p in self.log_files())

    def start(self):
        for _ in range(PORT_ATTEMPTS):
            port = free_port()
            if self._launch(port):
                self.port = port
                return self
            if not any(sign in self.logs() for sign in ADDRESS_IN_USE):
                break
        raise ServerError("%s did not start (directory %s)\n%s"
                          % (self.name, self.directory, self.logs()))

    def _launch(self, port):
        with open(self._output, "ab") as output:
            # Own session: the server and its helpers form one process group, led by the PID
            # we keep, so that stop() reaches stragglers without a search by name.
            self._process = subprocess.Popen(
                ["timeout", "-k", "5", str(self.lifetime)] + self.command(port),
                cwd=self.directory, env=self.environment(), stdin=self.stdin_mode,
                stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        self.pid = self._process.pid
        self.stdin = self._process.stdin
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                return False
            if self.ready(port):
                return True
            time.sleep(0.05)
        self._terminate()
        return False

    def _terminate(self):
        if self._process is not None:
            terminate(self._process)
            if self._process.stdin is not None:
                self._process.stdin.close()
        self._reap_group()

    def _reap_group(self):
        # Helpers that outlived their parent (the group is ours: its leader is our child).
        # SIGKILL lands at once, but a process is gone only once reaped: wait for that.
        deadline = time.monotonic() + STOP_TIMEOUT
        while self.pid is not None and time.monotonic() < deadline:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                return
            time.sleep(0.02)

    def running(self):
        """Whether the server's own process is still there (and not yet ended by stop())."""
        return self._process is not None and self._process.poll() is None

    def stop(self):
        self._terminate()
        remove_directory(self.directory)

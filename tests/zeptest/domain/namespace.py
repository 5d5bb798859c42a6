"""The test domain's private namespaces, seen from the machine: a command run in fresh PID,
mount, network, host-name and IPC namespaces (namespace.sh sets them up), and what the machine
must look like around them.

    before = namespace.machine_state()
    run = namespace.enter(run_dir, command, env)      # needs root
    status, output = run.wait()                       # the namespaces are gone when it returns
    namespace.differences(before, namespace.machine_state()) == {}
    namespace.processes_in(run.pid_namespace) == []

run.end() ends them at once. Every process started in them is in their PID namespace, and
when its first process ends the kernel ends the others, daemons in sessions of their own
included: nothing of a run outlives it.
"""

import hashlib
import os
import shutil
import signal
import socket
import stat
import subprocess

from zeptest.acceptors.process import ServerError, running_as_root

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "namespace.sh")
UNSHARE = ["unshare", "--pid", "--mount", "--net", "--uts", "--ipc", "--fork", "--kill-child",
           "--mount-proc"]
# What namespace.sh hides, and what must be the same after a run as before it.
MACHINE_PATHS = ("/etc", "/run/samba", "/var/lib/samba", "/var/cache/samba", "/var/log/samba")


def recorded_pid_namespace(run_dir):
    """The name ("pid:[N]") of the PID namespace that namespace.sh made for run_dir, once it
    has written it; "" before."""
    try:
        with open(os.path.join(run_dir, "pid-namespace")) as named:
            return named.read().strip()
    except OSError:
        return ""


class Namespace:
    """A command run as the last step of namespace.sh, in fresh namespaces, under `timeout`.
    When its first process ends, the kernel ends every other process in them."""

    def __init__(self, run_dir, command, env=None, lifetime=600):
        self.run_dir = run_dir
        self.lifetime = lifetime
        self._result = None
        self._process = subprocess.Popen(
            ["timeout", "-k", "5", str(lifetime)] + UNSHARE +
            ["bash", SCRIPT, run_dir] + list(command),
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, start_new_session=True)

    @property
    def pid_namespace(self):
        return recorded_pid_namespace(self.run_dir)

    def wait(self):
        """Waits for the command; returns its status and everything it printed."""
        if self._result is None:
            output, _ = self._process.communicate(timeout=self.lifetime + 30)
            self._result = self._process.returncode, output.decode("utf-8", "replace")
        return self._result

    def end(self):
        """Ends the namespaces at once (SIGKILL to unshare: --kill-child ends the rest)."""
        if self._process.poll() is None:
            os.killpg(self._process.pid, signal.SIGKILL)
        return self.wait()


def enter(run_dir, command, env=None, lifetime=600):
    """Starts command in the domain's namespaces, with run_dir (emptied first) for their
    private directories; returns the Namespace. Needs root."""
    if not running_as_root():
        raise ServerError("the test domain needs root, to make its namespaces")
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    return Namespace(run_dir, command, env, lifetime)


def processes_in(pid_namespace):
    """The processes of the machine that are in the named PID namespace."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/ns/pid" % entry) == pid_namespace:
                found.append(int(entry))
        except OSError:
            continue  # ended meanwhile
    return found


def file_state(path):
    """What a file is: its kind, mode, owner, size, time and content (or link target)."""
    status = os.lstat(path)
    kind = stat.S_IFMT(status.st_mode)
    content = None
    if stat.S_ISLNK(status.st_mode):
        content = os.readlink(path)
    elif stat.S_ISREG(status.st_mode):
        with open(path, "rb") as handle:
            content = hashlib.sha256(handle.read()).hexdigest()
    return (kind, stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid, status.st_size,
            status.st_mtime_ns, content)


def tree_state(root):
    """{path: file_state} for root and everything under it; {} when it does not exist."""
    state = {}
    if not os.path.lexists(root):
        return state
    state[root] = file_state(root)
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            try:
                state[path] = file_state(path)
            except OSError as error:  # a socket or a file that went away while we looked
                state[path] = ("unreadable", error.errno)
    return state


def machine_state(paths=MACHINE_PATHS):
    """The machine's samba directories and /etc, its host name and its loopback addresses."""
    state = {}
    for root in paths:
        state.update(tree_state(root))
    state["host name"] = socket.gethostname()
    state["loopback"] = subprocess.run(["ip", "-o", "addr", "show", "dev", "lo"],
                                       capture_output=True, text=True, timeout=30).stdout
    return state


def differences(before, after):
    """{key: (before, after)} for everything that differs between two machine states."""
    return {key: (before.get(key), after.get(key))
            for key in sorted(set(before) | set(after)) if before.get(key) != after.get(key)}

"""A Windows-style domain on this machine for the end-to-end tests: a Samba AD domain
controller for ZEPTEST (realm ZEP.TEST), its winbindd as the real credential cache of the
logged-on user, and a web server that has the DC check every logon.

Samba's tools reach winbindd only through /run/samba/winbindd, compiled in, and read
/etc/samba/smb.conf; so the whole domain runs in private PID, mount, network, host-name and IPC
namespaces (namespace.sh), with the machine's samba directories and /etc files left as they are.
That needs root. Outside, the test that owns the run:

    before = domain.machine_state()
    run = domain.enter(run_dir, [python3, "-m", "unittest", "domain_cases"], env)
    status, output = run.wait()              # the namespaces are gone when it returns
    domain.machine_state() == before, domain.processes_in(run.pid_namespace) == []

Inside (the cases, which refuse to run anywhere else):

    with domain.start(run_dir) as dc:                 # provisioned, serving, ready
        dc.add_user("alice", password)
        dc.cache_secret("alice", password)            # what a Windows logon leaves behind
        dc.set_password("alice", other)               # the cached secret is now stale
    with domain.DomainWeb().start() as web:           # web.port, on 127.0.0.1
        ...                                           # 200 "ZEPTEST\\alice" or 401

The passwords are made for one run of a throwaway domain that lives in its own namespaces:
they go to samba-tool and wbinfo as arguments, as those tools take them.
"""

import hashlib
import os
import secrets
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

from .process import START_TIMEOUT, ServerError, ServerProcess, Stoppable, running_as_root, tail

HERE = os.path.dirname(os.path.abspath(__file__))
NAMESPACE_SCRIPT = os.path.join(HERE, "namespace.sh")
E2E_DIR = os.path.dirname(HERE)

REALM = "ZEP.TEST"
DOMAIN = "ZEPTEST"
HOST_NAME = "dc1"
DC_ADDRESS = "127.0.0.2"
SMB_CONF = "/etc/samba/smb.conf"
UNSHARE = ["unshare", "--pid", "--mount", "--net", "--uts", "--ipc", "--fork", "--kill-child",
           "--mount-proc"]
# What the namespaces hide, and what must be the same after a run as before it.
MACHINE_PATHS = ("/etc", "/run/samba", "/var/lib/samba", "/var/cache/samba", "/var/log/samba")
# Provisioning takes about 6 s here and the DC answers within a second of its start; a tool
# call that has not ended in this long never will.
TOOL_TIMEOUT = 120
STOP_TIMEOUT = 10


def run_tool(*command):
    """Runs one of Samba's tools; returns its output, raises ServerError when it fails."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=TOOL_TIMEOUT, check=False)
    except subprocess.TimeoutExpired:
        raise ServerError("%s did not end within %d s" % (command[0], TOOL_TIMEOUT))
    if done.returncode != 0:
        raise ServerError("%s %s failed (%d): %s"
                          % (command[0], command[1], done.returncode, done.stdout + done.stderr))
    return done.stdout


def new_password():
    """A password that the domain's complexity rules accept: upper, lower, digit and sign."""
    return "Zp9!" + secrets.token_hex(8)


# ---------------------------------------------------------------------------------------------
# Outside: the namespaces, and what the machine looks like around them.

class Namespace:
    """A command run as the last step of namespace.sh, in fresh namespaces, under `timeout`.
    When its first process ends, the kernel ends every other process in them."""

    def __init__(self, run_dir, command, env=None, lifetime=600):
        self.run_dir = run_dir
        self.lifetime = lifetime
        self._result = None
        self._process = subprocess.Popen(
            ["timeout", "-k", "5", str(lifetime)] + UNSHARE +
            ["bash", NAMESPACE_SCRIPT, run_dir] + list(command),
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, start_new_session=True)

    @property
    def pid_namespace(self):
        """The PID namespace's name ("pid:[N]"), once namespace.sh has written it."""
        try:
            with open(os.path.join(self.run_dir, "pid-namespace")) as named:
                return named.read().strip()
        except OSError:
            return ""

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


# ---------------------------------------------------------------------------------------------
# Inside: the domain controller and its users.

def mount_points():
    """The mount points of this process's mount namespace (a bind mount within one file system
    is one too, which os.path.ismount cannot tell)."""
    with open("/proc/self/mountinfo") as mounts:
        return {line.split()[4] for line in mounts}


def inside(run_dir):
    """Whether this process runs in the namespaces that namespace.sh made for run_dir."""
    try:
        with open(os.path.join(run_dir, "pid-namespace")) as named:
            ours = named.read().strip()
        return bool(ours) and os.readlink("/proc/self/ns/pid") == ours and \
            socket.gethostname() == HOST_NAME and os.path.dirname(SMB_CONF) in mount_points()
    except OSError:
        return False


class DomainController(Stoppable):
    """The DC of ZEPTEST, provisioned in run_dir/target and run in the foreground."""

    def __init__(self, run_dir):
        if not inside(run_dir):
            raise ServerError("the domain controller runs only inside its namespaces "
                              "(domain.enter): it would take over the machine's samba")
        self.run_dir = run_dir
        self.target = os.path.join(run_dir, "target")
        self.log = os.path.join(run_dir, "samba.log")
        self._process = None

    def provision(self):
        run_tool("samba-tool", "domain", "provision", "--realm=" + REALM, "--domain=" + DOMAIN,
                 "--server-role=dc", "--use-rfc2307", "--dns-backend=SAMBA_INTERNAL",
                 "--adminpass=" + new_password(), "--host-name=" + HOST_NAME,
                 "--host-ip=" + DC_ADDRESS, "--targetdir=" + self.target,
                 "--option=interfaces=" + DC_ADDRESS, "--option=bind interfaces only=yes",
                 "--option=log file = %s/log.%%m" % self.target)
        # Where every Samba tool looks for it: the namespaces' own /etc/samba.
        shutil.copyfile(os.path.join(self.target, "etc", "smb.conf"), SMB_CONF)

    def start(self):
        self.provision()
        with open(self.log, "ab") as log:
            self._process = subprocess.Popen(["samba", "-i", "-M", "standard", "-s", SMB_CONF],
                                             stdin=subprocess.DEVNULL, stdout=log,
                                             stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline and self._process.poll() is None:
            if self.ready():
                return self
            time.sleep(0.1)
        self.stop()
        raise ServerError("the domain controller did not start\n" + tail(self.log))

    @staticmethod
    def ready():
        """Whether winbindd answers and reaches the DC through its NETLOGON connection."""
        return all(subprocess.run(["wbinfo", check], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=TOOL_TIMEOUT).returncode == 0
                   for check in ("-p", "--ping-dc"))

    def add_user(self, name, password):
        run_tool("samba-tool", "user", "add", name, password)

    def set_password(self, name, password):
        run_tool("samba-tool", "user", "setpassword", name, "--newpassword=" + password)

    def cache_secret(self, name, password):
        """Stores name's secret in winbindd's credential cache, for this uid, as a logon does."""
        run_tool("wbinfo", "--ccache-save=%s\\%s%%%s" % (DOMAIN, name, password))

    def stop(self):
        process = self._process
        if process is None or process.poll() is not None:
            return
        process.terminate()
        try:
            process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=STOP_TIMEOUT)


def start(run_dir):
    return DomainController(run_dir).start()


class DomainWeb(ServerProcess):
    """helper_web_server.py: a web server whose every verdict comes from the DC."""

    name = "domain-web"
    server_header = "ZepauthDomainWeb"

    def command(self, port):
        return [sys.executable, "-m", "acceptors.helper_web_server", str(port)]

    def environment(self):
        return dict(os.environ, PYTHONPATH=E2E_DIR)

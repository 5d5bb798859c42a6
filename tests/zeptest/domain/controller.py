"""The test domain's controller, on this machine: a Samba AD domain controller for ZEPTEST
(realm ZEP.TEST), its winbindd as the real credential cache of the logged-on user, and a web
server (web_server.py) that has the DC check every logon.

The whole domain runs in the private namespaces of namespace.py (Samba's tools reach
winbindd only through /run/samba/winbindd, compiled in, and read /etc/samba/smb.conf: there
those are the domain's own). This module is what runs inside:

    from zeptest.domain import controller as domain
    with domain.start(run_dir) as dc:                 # provisioned, serving, ready
        dc.add_user("alice", password)
        dc.cache_secret("alice", password)            # what a Windows logon leaves behind
        dc.set_password("alice", other)               # the cached secret is now stale
    with domain.DomainWeb().start() as web:           # web.port, on 127.0.0.1
        ...                                           # 200 "ZEPTEST\\alice" or 401

The passwords are made for one run of a throwaway domain that lives in its own namespaces:
they go to samba-tool and wbinfo as arguments, as those tools take them.
"""

import os
import secrets
import shutil
import socket
import subprocess
import sys
import time

from zeptest.acceptors.process import (START_TIMEOUT, ServerError, ServerProcess, Stoppable,
                                       tail, terminate)
from zeptest.domain.namespace import recorded_pid_namespace

REALM = "ZEP.TEST"
DOMAIN = "ZEPTEST"
HOST_NAME = "dc1"
DC_ADDRESS = "127.0.0.2"
SMB_CONF = "/etc/samba/smb.conf"
# Provisioning takes about 6 s here and the DC answers within a second of its start; a tool
# call that has not ended in this long never will.
TOOL_TIMEOUT = 120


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


def mount_points():
    """The mount points of this process's mount namespace (a bind mount within one file system
    is one too, which os.path.ismount cannot tell)."""
    with open("/proc/self/mountinfo") as mounts:
        return {line.split()[4] for line in mounts}


def inside(run_dir):
    """Whether this process runs in the namespaces that namespace.sh made for run_dir."""
    ours = recorded_pid_namespace(run_dir)
    return bool(ours) and os.readlink("/proc/self/ns/pid") == ours and \
        socket.gethostname() == HOST_NAME and os.path.dirname(SMB_CONF) in mount_points()


class DomainController(Stoppable):
    """The DC of ZEPTEST, provisioned in run_dir/target and run in the foreground."""

    def __init__(self, run_dir):
        if not inside(run_dir):
            raise ServerError("the domain controller runs only inside its namespaces "
                              "(namespace.enter): it would take over the machine's samba")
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
        if self._process is not None:
            terminate(self._process)


def start(run_dir):
    return DomainController(run_dir).start()


class DomainWeb(ServerProcess):
    """web_server.py: a web server whose every verdict comes from the DC."""

    name = "domain-web"
    server_header = "ZepauthDomainWeb"

    def command(self, port):
        return [sys.executable, "-m", "zeptest.domain.web_server", str(port)]

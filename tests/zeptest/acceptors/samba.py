"""Samba's server side of NTLM: `ntlm_auth` as an authentication helper, checking the client's
proof against one password given on its command line, with no winbindd and no domain.

    with samba.start("secret") as helper:                 # squid-2.5-ntlmssp
        kind, challenge = helper.send("YR", negotiate)     # ("TT", <type 2 Base64>)
        kind, account = helper.send("KK", authenticate)    # ("AF", "DOMAIN\\user") or ("NA", ...)

It checks only the password, not the account name: an unknown user with the right password is
accepted. Its private smb.conf (given with --configfile; ntlm_auth refuses -s) keeps every
directory it may touch inside its own directory of the build tree.

Without a password (samba.start(None), only inside the test domain's namespaces: zeptest/domain/),
the helper checks nothing itself: it hands each authenticate message to winbindd, which has
the domain controller check it, and names the account as the domain knows it.
"""

import os
import queue
import subprocess
import threading

from .process import (ServerError, Stoppable, hand_to, remove_directory, server_directory,
                      write_file)

NTLM_AUTH = "/usr/bin/ntlm_auth"
SQUID_PROTOCOL = "squid-2.5-ntlmssp"
SPNEGO_PROTOCOL = "gss-spnego"
NETBIOS_DOMAIN = "ZEPTEST"
NETBIOS_NAME = "ACCEPTOR"
# One helper line is answered in milliseconds; the bound of a test that waits for one.
LINE_TIMEOUT = 30.0
STATE_DIRECTORIES = ("private", "lock", "state", "cache", "pid")

SMB_CONF = """[global]
  workgroup = {domain}
  netbios name = {name}
  server role = standalone server
  unix charset = UTF-8
  log file = {directory}/samba.log
  max log size = 0
{directories}
"""


def write_config(directory, owner=None):
    """Writes directory/smb.conf with its state directories under directory; returns its path.
    owner: the user that will run ntlm_auth (when we are root and it is another)."""
    lines = []
    for kind in STATE_DIRECTORIES:
        path = os.path.join(directory, kind)
        os.makedirs(path, exist_ok=True)
        if owner:
            hand_to(owner, path)
        option = "%s directory" % kind if kind != "private" else "private dir"
        lines.append("  %s = %s" % (option, path))
    text = SMB_CONF.format(domain=NETBIOS_DOMAIN, name=NETBIOS_NAME, directory=directory,
                           directories="\n".join(lines))
    path = write_file(os.path.join(directory, "smb.conf"), text)
    if owner:
        hand_to(owner, path)
    return path


def helper_command(config, password, protocol=SQUID_PROTOCOL):
    """The helper's command line; without a password (and config), the domain's helper."""
    if password is None:
        return [NTLM_AUTH, "--helper-protocol=" + protocol]
    return [NTLM_AUTH, "--helper-protocol=" + protocol, "--configfile=" + config,
            "--password=" + password]


class SambaHelper(Stoppable):
    """ntlm_auth as a line-oriented helper process, as Squid runs it; stop() ends it by PID."""

    def __init__(self, password, protocol=SQUID_PROTOCOL, directory=None):
        self.protocol = protocol
        # The domain's helper reads the domain's smb.conf, where Samba's tools look for it.
        self.directory = None
        config = None
        if password is not None:
            self.directory = directory or server_directory("samba")
            config = write_config(self.directory)
        self._process = subprocess.Popen(
            helper_command(config, password, protocol), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        self.pid = self._process.pid
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def send(self, request, token):
        """Sends "REQUEST TOKEN"; returns (answer code, the rest of the answer line)."""
        try:
            self._process.stdin.write("%s %s\n" % (request, token))
            self._process.stdin.flush()
            line = self._lines.get(timeout=LINE_TIMEOUT)
        except (OSError, queue.Empty) as error:
            raise ServerError("ntlm_auth did not answer %s: %r" % (request, error))
        if line is None:
            raise ServerError("ntlm_auth ended (status %s)" % self._process.poll())
        code, _, rest = line.partition(" ")
        return code, rest

    def stop(self):
        if self._process.poll() is None:
            self._process.stdin.close()
            try:
                self._process.wait(timeout=LINE_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._reader.join(LINE_TIMEOUT)
        self._process.stdout.close()
        if self.directory is not None:
            remove_directory(self.directory)


class Exchange:
    """A helper in the place of a web server, for a handshake driver: challenge_for() sends
    the opening token as YR and returns the challenge of the TT answer; verdict_for() sends
    the answer as KK and returns ("AF", account) or ("NA", reason)."""

    refused = "NA"

    def __init__(self, helper):
        self._helper = helper

    def challenge_for(self, negotiate):
        code, rest = self._helper.send("YR", negotiate)
        if code != "TT":
            raise ServerError("ntlm_auth answered the opening token with %s %s" % (code, rest))
        return rest.split(" ")[0]

    def verdict_for(self, answer):
        code, rest = self._helper.send("KK", answer)
        # gss-spnego puts a token (or "*") before the account: "AF * DOMAIN\\user".
        if self._helper.protocol == SPNEGO_PROTOCOL:
            rest = rest.partition(" ")[2]
        return code, rest

    def close(self):
        pass


def start(password, protocol=SQUID_PROTOCOL, directory=None):
    return SambaHelper(password, protocol, directory)

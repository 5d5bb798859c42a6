"""Samba's GENSEC as an acceptor that offers Negotiate only: a throw-away domain (`samba-tool
domain provision --targetdir`, about 2 s, no daemon), and the servers that check accounts
against its sam.ldb through GENSEC (gensec_server.py), each a process of its own.

    made = gensec.make_accounts()     # .domain .user .password .wrong_password .unknown_user
    with gensec.provision({"alice": "secret"}) as domain:     # ZEPTEST, its sam.ldb
        with gensec.start(domain) as front:                   # front.url: .../protected
            ...       # 401 "WWW-Authenticate: Negotiate"; a raw type 1 gets a raw type 2
        gensec.start(domain, offers=("negotiate", "ntlm"))    # offers NTLM as well
        gensec.start(domain, answer="spnego")                 # its challenge SPNEGO-wrapped
        front.requests()   # what each request carried: [{"scheme", "token", "answer", ...}]
        with gensec.start_squid(domain) as proxy:             # 407 "Proxy-Authenticate:
            proxy.url, proxy.target                           # Negotiate" only (squid.py)

Unlike Samba's ntlm_auth with --password (samba.py), GENSEC checks the account too: an
unknown user is refused. A domain may serve several servers at once; start_squid hands it
to Squid's user (its helper runs as that user when the test runs as root).
"""

import collections
import json
import os
import secrets
import subprocess

from zeptest import build

from . import squid
from .process import (ADDRESS, ServerError, ServerProcess, Stoppable, hand_to, remove_directory,
                      running_as_root, server_directory, write_file)

SAMBA_TOOL = "/usr/bin/samba-tool"
# python3-samba is built for Debian's own Python.
SYSTEM_PYTHON = "/usr/bin/python3"
NETBIOS_DOMAIN = "ZEPTEST"
REALM = "ZEP.TEST"
HOST_NAME = "acceptor"
# Provisioning takes about 2 s here; one that has not ended in this long never will.
SETUP_TIMEOUT = 120
PROTECTED_PATH = "/protected"
MECHANISMS = ("spnego", "ntlmssp")


# What a test of an acceptor needs: an account of the domain with its right password, a wrong
# password for it, and a user that the domain does not know.
Accounts = collections.namedtuple("Accounts", "domain user password wrong_password unknown_user")


def make_accounts(user="alice", password=None):
    """Accounts for one test module: a fresh password unless one is given."""
    password = password or secrets.token_urlsafe(12)
    return Accounts(NETBIOS_DOMAIN, user, password, password + "x", "nobody")


def python_environment():
    """The environment of a GENSEC process: ours, with the test support package found."""
    env = dict(os.environ)
    tests = os.path.join(build.source_dir(), "tests")
    env["PYTHONPATH"] = os.pathsep.join(p for p in (tests, env.get("PYTHONPATH")) if p)
    return env


def run(command, what, input_text=None):
    try:
        done = subprocess.run(command, input=input_text, capture_output=True, text=True,
                              env=python_environment(), timeout=SETUP_TIMEOUT, check=False)
    except subprocess.TimeoutExpired:
        raise ServerError("%s did not end within %d s" % (what, SETUP_TIMEOUT))
    if done.returncode != 0:
        raise ServerError("%s failed (%d): %s" % (what, done.returncode,
                                                  (done.stdout + done.stderr)[-4000:]))


class Domain(Stoppable):
    """A provisioned domain in a directory of its own; its accounts ({user: password}) are
    all of NETBIOS_DOMAIN."""

    netbios_domain = NETBIOS_DOMAIN

    def __init__(self, accounts, directory=None):
        self.directory = directory or server_directory("gensec-domain")
        self.accounts = dict(accounts)
        target = os.path.join(self.directory, "domain")
        # -s /dev/null: nothing of the machine's own smb.conf in the domain's.
        run([SAMBA_TOOL, "domain", "provision", "-s", "/dev/null", "--targetdir=" + target,
             "--realm=" + REALM, "--domain=" + NETBIOS_DOMAIN, "--server-role=dc",
             "--dns-backend=NONE", "--host-name=" + HOST_NAME,
             "--adminpass=Zp9!" + secrets.token_hex(12),
             "--option=log file = %s" % os.path.join(self.directory, "samba.log")],
            "samba-tool domain provision")
        self.smb_conf = os.path.join(target, "etc", "smb.conf")
        run([SYSTEM_PYTHON, "-m", "zeptest.acceptors.gensec_server", "add-users", self.smb_conf],
            "adding the domain's accounts", json.dumps(self.accounts))

    def hand_to(self, user):
        """Makes the whole domain the user's (a server that runs as that user opens it)."""
        if not running_as_root():
            return
        for root, folders, files in os.walk(self.directory):
            hand_to(user, root, *(os.path.join(root, f) for f in folders + files))

    def stop(self):
        remove_directory(self.directory)


class Front(ServerProcess):
    """The HTTP front: GENSEC behind a 401 that offers Negotiate (and NTLM, when asked)."""

    name = "gensec-front"
    server_header = "ZepGensec"

    def __init__(self, domain, offers=("negotiate",), answer="raw", mech="spnego",
                 directory=None):
        if mech not in MECHANISMS or answer not in ("raw", "spnego") or \
                not set(offers) <= {"negotiate", "ntlm"}:
            raise ValueError("unknown front: %r %r %r" % (offers, answer, mech))
        super().__init__(directory)
        self.domain = domain
        self.offers = tuple(offers)
        self.answer = answer
        self.mech = mech
        self._log = os.path.join(self.directory, "requests.log")

    @property
    def offers_ntlm(self):
        return "ntlm" in self.offers

    @property
    def base_url(self):
        return "http://%s:%d" % (ADDRESS, self.port)

    @property
    def url(self):
        return self.base_url + PROTECTED_PATH

    def command(self, port):
        return [SYSTEM_PYTHON, "-m", "zeptest.acceptors.gensec_server", "http",
                self.domain.smb_conf, str(port), ",".join(self.offers), self.answer, self.mech,
                self._log]

    def environment(self):
        return python_environment()

    def requests(self):
        return read_log(self._log)


def read_log(path):
    try:
        with open(path, encoding="utf-8") as log:
            return [json.loads(line) for line in log]
    except FileNotFoundError:
        return []


SQUID_AUTH = """auth_param negotiate program {helper}
auth_param negotiate children 2 startup=1 idle=1
auth_param negotiate keep_alive on
"""

# The helper runs as Squid's user, who may not read the source tree (a clone in a private
# folder): it runs a copy of gensec_server.py, which needs nothing of the tree, from Squid's
# own directory.
HELPER_SCRIPT = """#!/bin/sh
exec {python} {server} squid-helper {smb_conf} {mech} {log}
"""


class NegotiateSquid(squid.Squid):
    """Squid with `auth_param negotiate` only, its helper GENSEC over the domain: 407 with
    "Proxy-Authenticate: Negotiate", and nothing else offered."""

    name = "squid-negotiate"

    def __init__(self, domain, mech="spnego", directory=None):
        squid.Squid.__init__(self, None, directory)
        owner = squid.SQUID_USER if running_as_root() else None
        if owner:
            domain.hand_to(owner)
        self.domain = domain
        self._log = os.path.join(self.directory, "helper.log")
        with open(os.path.join(os.path.dirname(__file__), "gensec_server.py"),
                  encoding="utf-8") as source:
            server = write_file(os.path.join(self.directory, "gensec_server.py"), source.read())
        self._helper = write_file(
            os.path.join(self.directory, "negotiate-helper"),
            HELPER_SCRIPT.format(python=SYSTEM_PYTHON, server=server, smb_conf=domain.smb_conf,
                                 mech=mech, log=self._log), 0o755)

    def auth_config(self):
        return SQUID_AUTH.format(helper=self._helper)

    def helper_requests(self):
        """What the helper was handed and answered, in order: [{"request", "token",
        "outcome", "account"?}]."""
        return read_log(self._log)


def provision(accounts, directory=None):
    """A throw-away domain with these accounts ({user: password}) of NETBIOS_DOMAIN."""
    return Domain(accounts, directory)


def start(domain, offers=("negotiate",), answer="raw", mech="spnego"):
    """The HTTP front over domain. offers: "negotiate", and "ntlm" too for a server that
    offers both; answer "spnego" wraps its challenge in a SPNEGO negTokenResp."""
    return Front(domain, offers, answer, mech).start()


def start_squid(domain, mech="spnego"):
    return NegotiateSquid(domain, mech).start()

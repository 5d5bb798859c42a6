"""Postfix 3.7 as an SMTP server that offers AUTH NTLM, on a free port of 127.0.0.1, with a
configuration directory of its own (`postfix -c DIR`), its queue inside it.

    with postfix.start("secret") as server:              # SASL through Dovecot (dovecot.py)
        server.port
        server.named_accounts()   # the sasl_username of every message begun so far, in order
    with postfix.start_cyrus("ZEPTEST", {"alice": "secret"}) as server:     # Cyrus SASL
    with postfix.start("secret", tls=made.good) as server:    # and TLS (certificates.py)
        server.port, server.smtps_port
    with postfix.start_spnego({("ZEPTEST", "alice"): "secret"}) as server:  # GSS-SPNEGO only

Postfix names the authenticated account only when a message is begun: a client that wants
it named sends MAIL FROM after its 235 (the message is never completed, so nothing is sent).

With Dovecot's SASL, Postfix hands every AUTH line to Dovecot's auth service, which runs
Samba's ntlm_auth: one password, any user name (see dovecot.py). With Cyrus SASL, the NTLM
plugin of libsasl2-modules checks the answer itself against a sasldb in this directory
(sasl/smtpd.conf). Its challenge carries no target information. With start_spnego, Cyrus SASL
offers GSS-SPNEGO only, which takes the raw NTLM tokens through gss-ntlmssp (checked against
its user file, account and password): "334 " (empty) to AUTH GSS-SPNEGO, "334 <type 2>" to
the type 1, one more empty "334 " to the type 3, answered with an empty line, then 235 or 535.

With tls=certificates.Pair(cert, key), Postfix offers STARTTLS on its port (the submission
port of the tests) and speaks TLS from the first byte on a second free port, server.smtps_port
(smtpd_tls_wrappermode). Without it, it offers no TLS at all.

The master runs in the foreground (`master -d`): `postfix start-fg` would start it in a
session of its own, out of reach of the fixture's process group.
"""

import os
import re
import socket
import subprocess

from . import apache, dovecot
from .process import (ADDRESS, InFrontOf, ServerError, ServerProcess, free_port, hand_to,
                      listening, write_file)

POSTFIX = "/usr/sbin/postfix"
MASTER = "/usr/lib/postfix/sbin/master"
SASLPASSWD = "/usr/sbin/saslpasswd2"
POSTFIX_USER = "postfix"
SETUP_TIMEOUT = 60.0
HOST_NAME = "mail.zeptest.test"

MAIN_CF = """# Only 127.0.0.1, nothing outside this directory, no mail ever delivered.
compatibility_level = 3.6
queue_directory = {directory}/queue
data_directory = {directory}/data
mail_owner = {owner}
myhostname = {host_name}
mydomain = zeptest.test
mydestination =
local_recipient_maps =
alias_maps =
alias_database =
inet_interfaces = {address}
inet_protocols = ipv4
maillog_file = {directory}/maillog
maillog_file_prefixes = {directory}
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = {sasl_type}
smtpd_sasl_path = {sasl_path}
cyrus_sasl_config_path = {config}/sasl
# The realm in which Cyrus SASL looks the accounts up.
smtpd_sasl_local_domain = {realm}
smtpd_relay_restrictions = permit_sasl_authenticated, reject
# The queue file, and with it the log line that names the account, at MAIL FROM already.
smtpd_delay_open_until_valid_rcpt = no
# No queue manager runs to hand out the tokens of the flow control: no pause for them.
in_flow_delay = 0
"""

# STARTTLS offered, not required: the plain-text rows use the same server without it.
TLS_MAIN_CF = """smtpd_tls_cert_file = {cert}
smtpd_tls_key_file = {key}
smtpd_tls_security_level = may
"""

MASTER_CF = """{address}:{port} inet n - n - - smtpd
{smtps}postlog unix-dgram n - n - 1 postlogd
anvil unix - - n - 1 anvil
proxymap unix - - n - - proxymap
cleanup unix n - n - 0 cleanup
rewrite unix - - n - - trivial-rewrite
"""

# What Cyrus SASL reads for the service "smtpd": NTLM only, checked against the sasldb, with
# NTLMv2 answers checked (the plugin's default takes only the older LM and NT answers).
SMTPD_CONF = """pwcheck_method: auxprop
auxprop_plugin: sasldb
sasldb_path: {sasldb}
mech_list: NTLM
ntlm_v2: yes
"""

SMTPS_CF = """{address}:{port} inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
tlsmgr unix - - n 1000? 1 tlsmgr
"""

SASL_USERNAME = re.compile(r"sasl_method=\S+, sasl_username=(\S+)")


class Postfix(ServerProcess):
    name = "postfix"

    realm = ""

    def __init__(self, sasl_type, sasl_path, directory=None, tls=None):
        super().__init__(directory)
        self._sasl = (sasl_type, sasl_path)
        self.tls = tls
        self.smtps_port = None
        # The configuration directory (main.cf, master.cf, sasl/smtpd.conf) beside the queue.
        self.config = os.path.join(self.directory, "etc")
        for folder in ("etc", "etc/sasl", "queue", "data"):
            os.makedirs(os.path.join(self.directory, folder))
            os.chmod(os.path.join(self.directory, folder), 0o755)
        hand_to(POSTFIX_USER, os.path.join(self.directory, "data"))

    def command(self, port):
        main = MAIN_CF.format(
            directory=self.directory, config=self.config, owner=POSTFIX_USER,
            host_name=HOST_NAME, address=ADDRESS, sasl_type=self._sasl[0],
            sasl_path=self._sasl[1], realm=self.realm) + self.more_main_cf()
        smtps = ""
        if self.tls:
            self.smtps_port = free_port()
            main += TLS_MAIN_CF.format(cert=self.tls.cert, key=self.tls.key)
            smtps = SMTPS_CF.format(address=ADDRESS, port=self.smtps_port)
        write_file(os.path.join(self.config, "main.cf"), main)
        write_file(os.path.join(self.config, "master.cf"),
                   MASTER_CF.format(address=ADDRESS, port=port, smtps=smtps))
        self._check()
        return [MASTER, "-d", "-c", self.config]

    def more_main_cf(self):
        """Lines that a subclass adds to main.cf."""
        return ""

    def _check(self):
        """Makes the queue's folders, with the owners Postfix wants (what `postfix check`
        does, without its checks of every file, which take seconds)."""
        done = subprocess.run([POSTFIX, "-c", self.config, "post-install", "create-missing"],
                              capture_output=True, text=True, timeout=SETUP_TIMEOUT,
                              check=False)
        if done.returncode != 0:
            raise ServerError("postfix post-install failed in %s: %s%s"
                              % (self.directory, done.stdout, done.stderr))

    def ready(self, port):
        return (listening(port) and greets(port)
                and (self.smtps_port is None or listening(self.smtps_port)))

    def log_files(self):
        return super().log_files() + [os.path.join(self.directory, "maillog")]

    def named_accounts(self):
        """The SASL account of every message begun so far, in order."""
        try:
            with open(os.path.join(self.directory, "maillog"), encoding="utf-8",
                      errors="replace") as log:
                return [m.group(1) for m in map(SASL_USERNAME.search, log) if m]
        except FileNotFoundError:
            return []


def greets(port):
    """Whether Postfix, and not another process, answers on the port."""
    try:
        with socket.create_connection((ADDRESS, port), timeout=1.0) as probe:
            return b"ESMTP Postfix" in probe.recv(512)
    except OSError:
        return False


class DovecotPostfix(InFrontOf, Postfix):
    """Postfix with SASL through a Dovecot of its own, started and stopped with it."""

    def __init__(self, password, directory=None, tls=None):
        self._password = password
        super().__init__("dovecot", "", directory, tls)

    def behind(self):
        backend = dovecot.Dovecot(self._password,
                                  directory=os.path.join(self.directory, "dovecot"))
        self._sasl = ("dovecot", backend.auth_socket)
        return backend

    @property
    def dovecot(self):
        return self.backend


class CyrusPostfix(Postfix):
    """Postfix with Cyrus SASL's NTLM plugin and a sasldb of the accounts of one realm."""

    def __init__(self, realm, users, directory=None):
        super().__init__("cyrus", "smtpd", directory)
        self.realm = realm
        sasldb = os.path.join(self.config, "sasl", "sasldb2")
        for user, password in users.items():
            done = subprocess.run([SASLPASSWD, "-f", sasldb, "-c", "-p", "-u", realm, user],
                                  input=password, capture_output=True, text=True,
                                  timeout=SETUP_TIMEOUT, check=False)
            if done.returncode != 0:
                raise ServerError("saslpasswd2 failed: %s" % done.stderr)
        os.chmod(sasldb, 0o600)
        hand_to(POSTFIX_USER, sasldb)
        write_file(os.path.join(self.config, "sasl", "smtpd.conf"),
                   SMTPD_CONF.format(sasldb=sasldb))


# Cyrus SASL's GSS-SPNEGO (libsasl2-modules-gssapi-mit) with gss-ntlmssp beside MIT's own
# mechanisms: the raw NTLM tokens under GSS-SPNEGO, checked against gss-ntlmssp's user file.
SPNEGO_SMTPD_CONF = """mech_list: GSS-SPNEGO
"""

# Postfix hands its daemons only the environment that import_environment names: the user
# file and the names that gss-ntlmssp puts in its challenge go there.
SPNEGO_MAIN_CF = """import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C
  POSTLOG_SERVICE POSTLOG_HOSTNAME NTLM_USER_FILE={users}
  NETBIOS_DOMAIN_NAME={domain} NETBIOS_COMPUTER_NAME={computer}
"""
SPNEGO_COMPUTER = "MAIL"


class SpnegoPostfix(Postfix):
    """Postfix with Cyrus SASL offering AUTH GSS-SPNEGO only, over gss-ntlmssp."""

    def __init__(self, accounts, directory=None):
        super().__init__("cyrus", "smtpd", directory)
        self._users = write_file(os.path.join(self.config, "ntlm-users"),
                                 apache.user_file_text(accounts), 0o600)
        hand_to(POSTFIX_USER, self._users)
        write_file(os.path.join(self.config, "sasl", "smtpd.conf"), SPNEGO_SMTPD_CONF)

    def more_main_cf(self):
        return SPNEGO_MAIN_CF.format(users=self._users, domain=apache.NETBIOS_DOMAIN,
                                     computer=SPNEGO_COMPUTER)


def start_spnego(accounts, directory=None):
    """Postfix offering AUTH GSS-SPNEGO only; accounts: {(domain, user): password}, checked
    by gss-ntlmssp."""
    return SpnegoPostfix(accounts, directory).start()


def start(password, directory=None, tls=None):
    """Postfix with SASL through Dovecot: any user name with this password. tls: a
    certificates.Pair for STARTTLS and an smtps port."""
    return DovecotPostfix(password, directory, tls).start()


def start_cyrus(realm, users, directory=None):
    """Postfix with Cyrus SASL; users: {user: password}, all of the realm (the domain)."""
    return CyrusPostfix(realm, users, directory).start()

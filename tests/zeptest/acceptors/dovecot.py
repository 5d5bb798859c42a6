"""Dovecot 2.3 as an IMAP and POP3 server that offers NTLM, on two free ports of 127.0.0.1.

    with dovecot.start("secret") as server:
        server.imap_port, server.pop3_port
        server.logged_in()         # the accounts named by the login log so far, in order

Debian's Dovecot has no NTLM of its own: its ntlm mechanism (auth_use_winbind) hands every
token to Samba's ntlm_auth helper (see samba.py), here with one password and no winbindd.
That helper checks only the password, so a test must also read whom Dovecot logged in:
Dovecot names the account as "user@DOMAIN" from the helper's "DOMAIN\\user". Its auth
service also listens on a socket for Postfix (auth_socket), so that Postfix can hand SMTP AUTH
to it.

With plain=True it offers only PLAIN, against a password file, and no NTLM. start_spnego()
offers only GSS-SPNEGO, through the same helper, which refuses NTLM's opening token (IMAP
"A2 NO [AUTHENTICATIONFAILED] Authentication failed.", POP3 "-ERR [AUTH] Authentication
failed." in answer to it, after the empty continuation to the mechanism's name).

With tls=certificates.Pair(cert, key) it also speaks TLS with that certificate: STARTTLS (POP3
STLS) on its IMAP and POP3 ports, and TLS from the first byte on two more free ports,
server.imaps_port and server.pop3s_port. Without it, it offers no TLS at all.
"""

import os
import pwd
import re

from . import samba
from .process import (ADDRESS, ServerProcess, free_port, hand_to, listening, running_as_root,
                      write_file)

DOVECOT = "/usr/sbin/dovecot"
# The users Dovecot's own processes run as when started by root (Debian makes both).
INTERNAL_USER = "dovecot"
LOGIN_USER = "dovenull"
# The mail user of every account: nothing is stored, but IMAP and POP3 need one.
MAIL_USER = "nobody"

# The helper reads its password from a file only its user can read, not from the config.
HELPER_SCRIPT = """#!/bin/sh
exec {ntlm_auth} "$@" --configfile={config} "--password=$(cat {password})"
"""

DOVECOT_CONF = """# Only 127.0.0.1, nothing outside this directory.
base_dir = {directory}/run
state_dir = {directory}/state
log_path = {directory}/dovecot.log
protocols = imap pop3
listen = {address}
{ssl}
disable_plaintext_auth = no
default_internal_user = {internal_user}
default_login_user = {login_user}
first_valid_uid = 0
auth_verbose = yes
# A refusal is answered at once: the tests make several in a row.
auth_failure_delay = 0
{mechanisms}
mail_location = maildir:{directory}/mail/%n
userdb {{
  driver = static
  args = uid={mail_uid} gid={mail_gid} home={directory}/mail/%n
}}
service imap-login {{
  inet_listener imap {{
    port = {imap_port}
  }}
  inet_listener imaps {{
    port = {imaps_port}
    ssl = yes
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {pop3_port}
  }}
  inet_listener pop3s {{
    port = {pop3s_port}
    ssl = yes
  }}
}}
# Nor is the next attempt from the same address held back: the auth process, which cannot
# open this socket, applies no penalty.
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service auth {{
  unix_listener {directory}/auth-client {{
    mode = 0666
  }}
}}
"""

NTLM_MECHANISMS = """auth_mechanisms = ntlm
auth_use_winbind = yes
auth_winbind_helper_path = {helper}
"""

# Dovecot's gss-spnego through the same helper (--helper-protocol=gss-spnego): it refuses the
# first token of a client that sends NTLM under it ("Unexpected NUL in auth data" in its log),
# before any challenge.
SPNEGO_MECHANISMS = """auth_mechanisms = gss-spnego
auth_use_winbind = yes
auth_winbind_helper_path = {helper}
"""

PLAIN_MECHANISMS = """auth_mechanisms = plain
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {directory}/users
}}
"""

SSL_CONF = """ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}"""

LOGIN_LINE = re.compile(r"(?:imap|pop3)-login: Info: Login: user=<([^>]*)>")


class Dovecot(ServerProcess):
    name = "dovecot"

    def __init__(self, password, plain=False, directory=None, tls=None, spnego=False):
        super().__init__(directory)
        self.plain = plain
        self.spnego = spnego
        self.tls = tls
        self.imap_port = None
        self.pop3_port = None
        self.imaps_port = None
        self.pop3s_port = None
        internal = INTERNAL_USER if running_as_root() else pwd.getpwuid(os.getuid()).pw_name
        self._users = (internal, LOGIN_USER if running_as_root() else internal)
        mail = pwd.getpwnam(MAIL_USER) if running_as_root() else pwd.getpwuid(os.getuid())
        self._mail_ids = (mail.pw_uid, mail.pw_gid)
        mail_dir = os.path.join(self.directory, "mail")
        os.makedirs(mail_dir)
        os.chmod(mail_dir, 0o777)
        config = samba.write_config(self.directory, internal if running_as_root() else None)
        secret = write_file(os.path.join(self.directory, "password"), password + "\n", 0o600)
        self._helper = write_file(
            os.path.join(self.directory, "ntlm-helper"),
            HELPER_SCRIPT.format(ntlm_auth=samba.NTLM_AUTH, config=config, password=secret),
            0o755)
        write_file(os.path.join(self.directory, "users"), "alice:{PLAIN}%s\n" % password, 0o644)
        if running_as_root():
            hand_to(internal, secret)

    @property
    def auth_socket(self):
        """The socket on which Dovecot's auth service answers Postfix's SASL requests."""
        return os.path.join(self.directory, "auth-client")

    def command(self, port):
        self.imap_port, self.pop3_port = port, free_port()
        if self.tls:
            self.imaps_port, self.pop3s_port = free_port(), free_port()
        template = PLAIN_MECHANISMS if self.plain else \
            SPNEGO_MECHANISMS if self.spnego else NTLM_MECHANISMS
        mechanisms = template.format(helper=self._helper, directory=self.directory)
        ssl = SSL_CONF.format(cert=self.tls.cert, key=self.tls.key) if self.tls else "ssl = no"
        config = write_file(os.path.join(self.directory, "dovecot.conf"), DOVECOT_CONF.format(
            directory=self.directory, address=ADDRESS, internal_user=self._users[0],
            login_user=self._users[1], ssl=ssl, mechanisms=mechanisms,
            mail_uid=self._mail_ids[0], mail_gid=self._mail_ids[1], imap_port=self.imap_port,
            # Port 0 without TLS: no imaps or pop3s listener at all.
            pop3_port=self.pop3_port, imaps_port=self.imaps_port or 0,
            pop3s_port=self.pop3s_port or 0))
        return [DOVECOT, "-F", "-c", config]

    def ready(self, port):
        tls_ports = [self.imaps_port, self.pop3s_port] if self.tls else []
        return (listening(port) and listening(self.pop3_port)
                and all(listening(tls_port) for tls_port in tls_ports)
                and os.path.exists(self.auth_socket))

    def log_files(self):
        return super().log_files() + [os.path.join(self.directory, "dovecot.log")]

    def logged_in(self):
        """The account of every login that the log names so far, in order."""
        try:
            with open(os.path.join(self.directory, "dovecot.log"), encoding="utf-8",
                      errors="replace") as log:
                return [m.group(1) for m in map(LOGIN_LINE.search, log) if m]
        except FileNotFoundError:
            return []


def start(password, plain=False, directory=None, tls=None):
    return Dovecot(password, plain, directory, tls).start()


def start_spnego(password, directory=None):
    """Dovecot offering GSS-SPNEGO only (AUTH=GSS-SPNEGO, SASL GSS-SPNEGO), over Samba's
    helper: it refuses an NTLM opening token under that mechanism."""
    return Dovecot(password, directory=directory, spnego=True).start()

"""Apache 2.4 with mod_auth_gssapi and gss-ntlmssp: NTLM as neither Samba nor impacket does it.

    with apache.start({("ZEPTEST", "alice"): "secret"}) as server:
        server.port, server.url    # http://127.0.0.1:PORT/protected

With tls=certificates.Pair(cert, key) it serves HTTPS (mod_ssl) with that certificate, and
server.url is https://127.0.0.1:PORT/protected; ask_client_certificate=True makes it ask for an
optional client certificate in the handshake (which it then does without).

GET /protected is answered 401 with "WWW-Authenticate: Negotiate" and "WWW-Authenticate: NTLM"
until the connection has authenticated (GssapiConnectionBound: the handshake must stay on one
TCP connection), then 200 with the account as Apache names it ("DOMAIN\\user") as its body.
gss-ntlmssp checks account and password against the file named by NTLM_USER_FILE.

    with apache.start_negotiate_only(accounts) as server:    # server.url, server.apache
        ...     # the same Apache behind a relay that drops the NTLM offer: Negotiate only
"""

import os
import sys

from zeptest import build

from .process import (ADDRESS, InFrontOf, ServerProcess, answers_as, hand_to, running_as_root,
                      write_file)

APACHE = "/usr/sbin/apache2"
MODULES = "/usr/lib/apache2/modules"
APACHE_USER = "www-data"
PROTECTED_PATH = "/protected"
# What gss-ntlmssp names itself in its challenge (else it takes the host's name).
NETBIOS_DOMAIN = "ZEPTEST"
NETBIOS_COMPUTER = "APACHE"

LOADED = ["mpm_event", "authn_core", "authz_core", "authz_user", "include"]

HTTPD_CONF = """# Only 127.0.0.1, nothing outside this directory.
ServerRoot {directory}
ServerName {address}
Listen {address}:{port}
PidFile {directory}/httpd.pid
DefaultRuntimeDir {directory}
ErrorLog {directory}/error.log
LogLevel info
{modules}
{tls}
{user}
DocumentRoot {directory}/htdocs
KeepAlive On
MaxKeepAliveRequests 0
KeepAliveTimeout 15
StartServers 1
ServerLimit 1
ThreadsPerChild 16
MaxRequestWorkers 16
MinSpareThreads 1
MaxSpareThreads 16
<Location {path}>
  AuthType GSSAPI
  AuthName "zepauth tests"
  GssapiAllowedMech ntlmssp
  GssapiConnectionBound On
  Require valid-user
  # The body names the account as Apache authenticated it.
  Options +Includes
  SetOutputFilter INCLUDES
</Location>
"""

TLS_CONF = """LoadModule ssl_module {modules}/mod_ssl.so
SSLEngine on
SSLCertificateFile {cert}
SSLCertificateKeyFile {key}
SSLSessionCache none
{client}
"""
# Asked for, not required: a client that sends none is still served.
CLIENT_CERTIFICATE = "SSLVerifyClient optional\nSSLVerifyDepth 1\nSSLCACertificateFile {ca}"

PAGE = '<!--#echo encoding="none" var="REMOTE_USER" -->'


def user_file_text(accounts):
    lines = []
    for (domain, user), password in accounts.items():
        if ":" in (domain or "") + user or "\n" in password:
            raise ValueError("an account of the user file cannot hold ':' or a line end")
        lines.append("%s:%s:%s\n" % (domain or "", user, password))
    return "".join(lines)


class Apache(ServerProcess):
    name = "apache"
    server_header = "Apache"

    def __init__(self, accounts, directory=None, tls=None, ask_client_certificate=False):
        super().__init__(directory)
        self.tls = tls
        self.ask_client_certificate = ask_client_certificate
        htdocs = os.path.join(self.directory, "htdocs")
        os.makedirs(htdocs)
        os.chmod(htdocs, 0o755)
        write_file(os.path.join(htdocs, PROTECTED_PATH.lstrip("/")), PAGE)
        self._users = write_file(os.path.join(self.directory, "users"),
                                 user_file_text(accounts), 0o600)
        hand_to(APACHE_USER, self._users)

    @property
    def url(self):
        return self.base_url + PROTECTED_PATH

    @property
    def base_url(self):
        return "%s://%s:%d" % ("https" if self.tls else "http", ADDRESS, self.port)

    def ready(self, port):
        return answers_as(port, self.server_header, tls=bool(self.tls))

    def tls_config(self):
        if not self.tls:
            return ""
        client = CLIENT_CERTIFICATE.format(ca=self.tls.cert) if self.ask_client_certificate \
            else ""
        return TLS_CONF.format(modules=MODULES, cert=self.tls.cert, key=self.tls.key,
                               client=client)

    def command(self, port):
        modules = "\n".join("LoadModule %s_module %s/mod_%s.so" % (m, MODULES, m)
                            for m in LOADED + ["auth_gssapi"])
        user = "User %s\nGroup %s" % (APACHE_USER, APACHE_USER) if running_as_root() else ""
        config = write_file(os.path.join(self.directory, "httpd.conf"), HTTPD_CONF.format(
            directory=self.directory, address=ADDRESS, port=port, modules=modules,
            tls=self.tls_config(), user=user, path=PROTECTED_PATH))
        return [APACHE, "-DFOREGROUND", "-f", config]

    def environment(self):
        env = super().environment()
        env.update(NTLM_USER_FILE=self._users, NETBIOS_DOMAIN_NAME=NETBIOS_DOMAIN,
                   NETBIOS_COMPUTER_NAME=NETBIOS_COMPUTER)
        return env

    def log_files(self):
        return super().log_files() + [os.path.join(self.directory, "error.log")]


def start(accounts, directory=None, tls=None, ask_client_certificate=False):
    """accounts: {(domain, user): password}; the domain as the client will send it. tls: a
    certificates.Pair to serve HTTPS with."""
    return Apache(accounts, directory, tls, ask_client_certificate).start()


class NegotiateOnly(InFrontOf, ServerProcess):
    """An Apache of its own behind a relay (negotiate_relay.py) that drops the bare
    "WWW-Authenticate: NTLM" from its 401s: a server that offers Negotiate only, and takes
    the raw NTLM tokens under it. url and port are the relay's; apache is the server."""

    name = "apache-negotiate"
    server_header = "ZepRelay"
    offers_ntlm = False

    def __init__(self, accounts, directory=None):
        super().__init__(directory)
        self._accounts = accounts

    def behind(self):
        return Apache(self._accounts, os.path.join(self.directory, "apache"))

    @property
    def apache(self):
        return self.backend

    @property
    def url(self):
        return "http://%s:%d%s" % (ADDRESS, self.port, PROTECTED_PATH)

    def command(self, port):
        return [sys.executable, "-m", "zeptest.acceptors.negotiate_relay", str(port),
                str(self.apache.port)]

    def environment(self):
        env = super().environment()
        tests = os.path.join(build.source_dir(), "tests")
        env["PYTHONPATH"] = os.pathsep.join(p for p in (tests, env.get("PYTHONPATH")) if p)
        return env


def start_negotiate_only(accounts, directory=None):
    """Apache with gss-ntlmssp as a server that offers Negotiate only (accounts as start())."""
    return NegotiateOnly(accounts, directory).start()

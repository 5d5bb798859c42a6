"""Squid 5 as an NTLM-authenticating proxy in front of a trivial origin server.

    with squid.start("secret") as proxy:
        proxy.port, proxy.url      # the proxy: http://127.0.0.1:PORT
        proxy.target               # what to GET through it: http://127.0.0.1:ORIGIN/protected

A GET of proxy.target through the proxy is answered 407 "Proxy-Authenticate: NTLM" until the
connection has authenticated (the handshake must stay on one TCP connection); then the origin
answers 200 with the account as Squid names it ("DOMAIN\\user") as its body. Squid asks
Samba's ntlm_auth helper (see samba.py), which checks the password only.

A CONNECT to a port of 127.0.0.1 (an Apache over TLS, say) is authenticated the same way,
answered 200 once the handshake has passed, and tunnelled; any other destination is refused.
proxy.client_ports("127.0.0.1:PORT") names the client ports of the CONNECT requests to it.
"""

import os
import sys

from . import samba
from .process import ADDRESS, InFrontOf, ServerProcess, hand_to, running_as_root, write_file

SQUID = "/usr/sbin/squid"
SQUID_USER = "proxy"
PROTECTED_PATH = "/protected"

# The helper reads its password from a file only its user can read, not from squid.conf.
HELPER_SCRIPT = """#!/bin/sh
exec {ntlm_auth} --helper-protocol={protocol} --configfile={config} "--password=$(cat {password})"
"""

SQUID_CONF = """# Only 127.0.0.1, nothing cached, nothing outside this directory.
http_port {address}:{port}
visible_hostname zeptest-proxy
pid_filename {directory}/squid.pid
cache_log {directory}/cache.log
# Squid's own format with the client's port: which TCP connection each request came on.
logformat zepauth %ts.%03tu %6tr %>a:%>p %Ss/%03>Hs %<st %rm %ru %[un %Sh/%<a %mt
access_log stdio:{directory}/access.log zepauth
cache_store_log none
netdb_filename none
coredump_dir {directory}
cache deny all
cache_mem 8 MB
max_filedescriptors 1024
udp_incoming_address {address}
udp_outgoing_address {address}
tcp_outgoing_address {address}
dns_nameservers {address}
pinger_enable off
icp_port 0
htcp_port 0
shutdown_lifetime 0 seconds

{auth}acl authed proxy_auth REQUIRED
# Nothing leaves this machine: requests and tunnels go to 127.0.0.1 only.
acl loopback dst {address}/32
http_access deny !loopback
http_access allow authed
http_access deny all
# The origin answers with the account that Squid authenticated.
request_header_add X-Authenticated-User "%ul" authed
"""

NTLM_AUTH = """auth_param ntlm program {helper}
auth_param ntlm children 2 startup=1 idle=1
auth_param ntlm keep_alive on
"""


class Origin(ServerProcess):
    name = "origin"
    server_header = "BaseHTTP"

    def command(self, port):
        return [sys.executable, "-m", "zeptest.acceptors.origin_server", str(port)]


class Squid(InFrontOf, ServerProcess):
    name = "squid"
    server_header = "squid"

    def __init__(self, password, directory=None):
        super().__init__(directory)
        owner = SQUID_USER if running_as_root() else None
        if owner:
            hand_to(owner, self.directory)
        if password is None:  # a subclass brings a helper of its own (auth_config)
            return
        config = samba.write_config(self.directory, owner)
        secret = write_file(os.path.join(self.directory, "password"), password + "\n", 0o600)
        self._helper = write_file(
            os.path.join(self.directory, "ntlm-helper"),
            HELPER_SCRIPT.format(ntlm_auth=samba.NTLM_AUTH, protocol=samba.SQUID_PROTOCOL,
                                 config=config, password=secret), 0o755)
        if owner:
            hand_to(owner, self.directory, secret)

    def auth_config(self):
        """squid.conf's auth_param lines."""
        return NTLM_AUTH.format(helper=self._helper)

    def client_ports(self, url):
        """The client port of every request for url in the access log so far, in order."""
        ports = []
        with open(os.path.join(self.directory, "access.log")) as log:
            for line in log:
                fields = line.split()
                if len(fields) > 6 and fields[6] == url:
                    ports.append(int(fields[2].rpartition(":")[2]))
        return ports

    @property
    def target(self):
        return self.origin.url + PROTECTED_PATH

    def command(self, port):
        config = write_file(os.path.join(self.directory, "squid.conf"), SQUID_CONF.format(
            address=ADDRESS, port=port, directory=self.directory, auth=self.auth_config()))
        return [SQUID, "-N", "-f", config]

    def log_files(self):
        return super().log_files() + [os.path.join(self.directory, "cache.log")]

    def behind(self):
        return Origin(os.path.join(self.directory, "origin"))

    @property
    def origin(self):
        return self.backend


def start(password, directory=None):
    return Squid(password, directory).start()

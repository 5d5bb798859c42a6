#!/usr/bin/python3
"""A relay in front of a web server that offers Negotiate and NTLM, which drops the bare NTLM
offer from its 401s: to its clients, the server offers Negotiate only. Each client connection
gets a backend connection of its own, kept for as long as the client's, since the server binds
a handshake to its TCP connection.

    python3 -m zeptest.acceptors.negotiate_relay PORT BACKEND_PORT

Every other header, every challenge ("NTLM <token>" too, for a client that asked under NTLM)
and every body passes unchanged; the relay names itself first in the Server header.
"""

import http.client
import http.server
import sys

ADDRESS = "127.0.0.1"
SERVER_NAME = "ZepRelay"
TIMEOUT = 30.0
# The relay sets these itself: the framing, the connection, its name and date.
OWN_HEADERS = {"connection", "keep-alive", "transfer-encoding", "content-length", "server",
               "date", "proxy-connection", "te", "upgrade"}
# What a test's server answers is small; more than this is a broken backend.
BODY_LIMIT = 1024 * 1024


def dropped(name, value):
    """Whether the header is the bare offer of NTLM (a challenge has a token after it)."""
    return name.lower() == "www-authenticate" and value.strip().upper() == "NTLM"


def make_handler(backend_port):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = SERVER_NAME
        disable_nagle_algorithm = True

        def version_string(self):
            return SERVER_NAME

        def setup(self):
            super().setup()
            self.backend = http.client.HTTPConnection(ADDRESS, backend_port, timeout=TIMEOUT)

        def finish(self):
            try:
                super().finish()
            finally:
                self.backend.close()

        def do_GET(self):
            headers = [(name, value) for name, value in self.headers.items()
                       if name.lower() not in OWN_HEADERS]
            self.backend.putrequest("GET", self.path, skip_host=True,
                                    skip_accept_encoding=True)
            for name, value in headers:
                self.backend.putheader(name, value)
            self.backend.endheaders()
            response = self.backend.getresponse()
            body = response.read(BODY_LIMIT + 1)[:BODY_LIMIT]
            self.send_response(response.status, response.reason)
            backend_name = response.getheader("Server")
            for name, value in response.getheaders():
                if name.lower() not in OWN_HEADERS and not dropped(name, value):
                    self.send_header(name, value)
            if backend_name:
                self.send_header("Via", "1.1 relay (%s)" % backend_name)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            pass

    return Handler


if __name__ == "__main__":
    server = http.server.ThreadingHTTPServer((ADDRESS, int(sys.argv[1])),
                                             make_handler(int(sys.argv[2])))
    server.daemon_threads = True
    server.serve_forever()

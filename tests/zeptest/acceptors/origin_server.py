#!/usr/bin/python3
"""The origin server behind the test proxy: answers every GET with 200 and, as its body, the
account that the proxy named in the X-Authenticated-User header it adds.

    python3 -m zeptest.acceptors.origin_server PORT
"""

import http.server
import sys

ADDRESS = "127.0.0.1"
USER_HEADER = "X-Authenticated-User"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Small answers on a kept-alive connection: with Nagle's algorithm against the proxy's
    # delayed ACK each proxied request would cost 40 ms.
    disable_nagle_algorithm = True

    def do_GET(self):
        # Header bytes pass through unchanged (http.server reads them as Latin-1).
        body = (self.headers.get(USER_HEADER) or "").encode("latin-1")
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


def serve(handler):
    """Serves handler on 127.0.0.1 and the port that the command line names, until ended."""
    server = http.server.ThreadingHTTPServer((ADDRESS, int(sys.argv[1])), handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    serve(Handler)

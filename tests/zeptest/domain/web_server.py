#!/usr/bin/python3
"""A web server that leaves every NTLM verdict to Samba's ntlm_auth helper without a password:
the helper hands each authenticate message to winbindd, and so to the domain controller. Run
inside the test domain's namespaces (controller.py):

    python3 -m zeptest.domain.web_server PORT

NTLM authenticates a connection, so each connection has a helper of its own for its handshake.
Every GET answers 401 "WWW-Authenticate: NTLM" without credentials and 401 "NTLM <challenge>"
to a negotiate message; an answer to the challenge gets 200 with the account as the domain
names it ("ZEPTEST\\alice") as its body, or 401 "NTLM" with the domain's reason
("NT_STATUS_LOGON_FAILURE") as its body.
"""

import http.server

from zeptest.acceptors import samba
from zeptest.acceptors.origin_server import serve
from zeptest.ntlm_message import AUTHENTICATE, NEGOTIATE, decode


def message_type(token):
    """The NTLM message type of a Base64 token, or None when it is not one."""
    try:
        return decode(token)[0]
    except ValueError:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZepauthDomainWeb"
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.helper = None

    def finish(self):
        self.end_handshake()
        super().finish()

    def end_handshake(self):
        if self.helper is not None:
            self.helper.stop()
            self.helper = None

    def do_GET(self):
        scheme, _, token = (self.headers.get("Authorization") or "").partition(" ")
        kind = message_type(token) if scheme == "NTLM" else None
        if kind == NEGOTIATE:
            self.challenge(token)
        elif kind == AUTHENTICATE and self.helper is not None:
            self.verdict(token)
        else:
            self.reply(401, "NTLM", "authentication required")

    def challenge(self, negotiate):
        self.end_handshake()
        self.helper = samba.start(None)
        code, rest = self.helper.send("YR", negotiate)
        if code != "TT":
            self.end_handshake()
            self.reply(500, None, "ntlm_auth answered %s %s" % (code, rest))
            return
        self.reply(401, "NTLM " + rest.split(" ")[0], "challenge")

    def verdict(self, answer):
        code, rest = self.helper.send("KK", answer)
        self.end_handshake()
        if code == "AF":
            self.reply(200, None, rest)
        else:  # NA with the domain's reason; BH when the helper itself failed
            self.reply(401, "NTLM", rest if code == "NA" else "%s %s" % (code, rest))

    def reply(self, status, offer, body):
        data = body.encode("utf-8")
        self.send_response(status)
        if offer:
            self.send_header("WWW-Authenticate", offer)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, format, *args):
        pass


if __name__ == "__main__":
    serve(Handler)

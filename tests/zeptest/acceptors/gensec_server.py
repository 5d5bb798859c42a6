#!/usr/bin/python3
"""Samba's GENSEC as the server side of NTLM under Negotiate, over a throw-away domain's
sam.ldb (gensec.py provisions it): each connection, or each Squid helper process, holds one
GENSEC server context, which checks the account and the password against the domain.

    python3 -m zeptest.acceptors.gensec_server http SMB_CONF PORT OFFERS ANSWER MECH LOG
    python3 -m zeptest.acceptors.gensec_server squid-helper SMB_CONF MECH LOG
    python3 -m zeptest.acceptors.gensec_server add-users SMB_CONF < {"user": "password"} (JSON)

http: GET answers 401 with one WWW-Authenticate per scheme of OFFERS ("negotiate", or
"negotiate,ntlm"), a token under one of them goes to the connection's context, its challenge
comes back under the same scheme in a 401, and the verdict is a 200 with "DOMAIN\\user" as its
body, or a 401 with the offers again. ANSWER "raw" sends GENSEC's own output; "spnego" wraps
each challenge in a SPNEGO negTokenResp (DER, first byte 0xa1), as a server does that expects
SPNEGO from its client. MECH: the GENSEC mechanism started for each handshake, "spnego" or
"ntlmssp"; either answers a raw NTLM type 1 with a raw type 2. Each request appends one JSON
line to LOG: the scheme and kind of token it carried and the answer it got.

squid-helper: Squid's negotiate helper protocol on standard input and output, in the form that
Samba's own gss-spnego helper speaks: "YR token" and "KK token" in, "TT token", "AF token-or-*
DOMAIN\\user", "NA * reason" or "BH reason" out.
"""

import base64
import binascii
import http.server
import json
import sys
import threading

from samba import NTSTATUSError, auth, gensec, param
from samba.samdb import SamDB

ADDRESS = "127.0.0.1"
PATH = "/protected"
SERVER_NAME = "ZepGensec"
NETBIOS_DOMAIN = "ZEPTEST"
NTLMSSP = b"NTLMSSP\0"
# The NTLMSSP mechanism's OID in DER (1.3.6.1.4.1.311.2.2.10).
NTLMSSP_OID = bytes.fromhex("060a2b06010401823702020a")
# The longest Authorization header value taken: an NTLM answer is a few hundred bytes.
TOKEN_LIMIT = 16 * 1024


def load(smb_conf):
    lp = param.LoadParm()
    lp.load(smb_conf)
    return lp


def start_context(lp, mech):
    """A fresh GENSEC server context that checks accounts against the domain's sam.ldb only
    (no anonymous or guest logon)."""
    settings = {"lp_ctx": lp, "target_hostname": lp.get("netbios name")}
    context = gensec.Security.start_server(
        settings=settings, auth_context=auth.AuthContext(lp_ctx=lp, methods=["sam"]))
    context.start_mech_by_name(mech)
    return context


def token_kind(token):
    if token.startswith(NTLMSSP) and len(token) >= 12:
        return "ntlm-type%d" % token[8]
    if token[:1] in (b"\x60", b"\xa0", b"\xa1"):
        return "spnego"
    return "other"


def der_length(length):
    if length < 0x80:
        return bytes([length])
    body = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag, content):
    return bytes([tag]) + der_length(len(content)) + content


def spnego_response(token):
    """token wrapped as a SPNEGO negTokenResp: accept-incomplete, the NTLMSSP mechanism, the
    token as its responseToken."""
    fields = (der(0xa0, der(0x0a, b"\x01")) + der(0xa1, NTLMSSP_OID)
              + der(0xa2, der(0x04, token)))
    return der(0xa1, der(0x30, fields))


class Handshake:
    """One GENSEC context and what it has come to."""

    def __init__(self, lp, mech):
        self._lp = lp
        self._mech = mech
        self._context = None
        self.scheme = None

    def step(self, scheme, token):
        """Feeds one token; returns ("challenge", bytes), ("accepted", (account, final)) or
        ("refused", reason). A type 1, or a scheme other than the one begun, starts afresh."""
        if self._context is None or scheme != self.scheme or token_kind(token) == "ntlm-type1":
            self._context = start_context(self._lp, self._mech)
            self.scheme = scheme
        try:
            finished, output = self._context.update(token)
        except NTSTATUSError as error:
            self._context = None
            return "refused", "0x%08x %s" % (error.args[0] & 0xffffffff, error.args[1])
        except Exception as error:  # GENSEC raises RuntimeError for a malformed token
            self._context = None
            return "refused", repr(error)
        if not finished:
            return "challenge", output
        info = self._context.session_info().info
        self._context = None
        return "accepted", ("%s\\%s" % (info.domain_name, info.account_name), output)


class Log:
    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()

    def write(self, **entry):
        with self._lock, open(self._path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")


def make_handler(lp, offers, answer, mech, log):
    schemes = {offer.lower(): offer for offer in offers}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = SERVER_NAME
        disable_nagle_algorithm = True

        def version_string(self):
            return SERVER_NAME

        def setup(self):
            super().setup()
            self.handshake = Handshake(lp, mech)

        def reply(self, status, headers, body=b""):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def offer(self, body):
            self.reply(401, [("WWW-Authenticate", o) for o in offers], body)

        def do_GET(self):
            value = self.headers.get("Authorization")
            client = self.client_address[1]
            if value is None:
                log.write(client=client, scheme=None, token=None, answer=401)
                return self.offer(b"authentication required")
            scheme, _, text = value.strip().partition(" ")
            offered = schemes.get(scheme.lower())
            try:
                token = base64.b64decode(text.strip(), validate=True) \
                    if len(text) <= TOKEN_LIMIT else b""
            except binascii.Error:
                token = b""
            if offered is None or not token:
                log.write(client=client, scheme=scheme, token="unreadable", answer=401)
                return self.offer(b"not an offered scheme, or no token")
            outcome, detail = self.handshake.step(offered, token)
            entry = dict(client=client, scheme=offered, token=token_kind(token))
            if outcome == "challenge":
                if answer == "spnego":
                    detail = spnego_response(detail)
                log.write(answer=401, sent=token_kind(detail), **entry)
                return self.reply(401, [("WWW-Authenticate", "%s %s" % (
                    offered, base64.b64encode(detail).decode("ascii")))], b"challenge")
            if outcome == "refused":
                log.write(answer=401, reason=detail, **entry)
                return self.offer(b"refused")
            account, final = detail
            headers = []
            if final:
                headers.append(("WWW-Authenticate", "%s %s" % (
                    offered, base64.b64encode(final).decode("ascii"))))
            log.write(answer=200, account=account, **entry)
            return self.reply(200, headers, account.encode("utf-8"))

        def log_message(self, format, *args):
            pass

    return Handler


def serve_http(smb_conf, port, offers, answer, mech, log_path):
    offers = [{"negotiate": "Negotiate", "ntlm": "NTLM"}[o] for o in offers.split(",")]
    handler = make_handler(load(smb_conf), offers, answer, mech, Log(log_path))
    server = http.server.ThreadingHTTPServer((ADDRESS, int(port)), handler)
    server.daemon_threads = True
    server.serve_forever()


def squid_helper(smb_conf, mech, log_path):
    """One Squid negotiate helper: Squid hands a connection's whole handshake to one helper,
    so one context serves it, started afresh by each YR."""
    lp = load(smb_conf)
    log = Log(log_path)
    handshake = Handshake(lp, mech)
    for line in sys.stdin:
        request, _, text = line.strip().partition(" ")
        try:
            token = base64.b64decode(text, validate=True)
        except binascii.Error:
            token = b""
        if request not in ("YR", "KK") or not token:
            print("BH unreadable request", flush=True)
            continue
        if request == "YR":
            handshake = Handshake(lp, mech)
        outcome, detail = handshake.step("Negotiate", token)
        entry = dict(request=request, token=token_kind(token), outcome=outcome)
        if outcome == "challenge":
            print("TT %s" % base64.b64encode(detail).decode("ascii"), flush=True)
        elif outcome == "refused":
            print("NA * %s" % detail, flush=True)
        else:
            account, final = detail
            entry["account"] = account
            # "*" where there is no final token, as Samba's own gss-spnego helper answers.
            final_text = base64.b64encode(final).decode("ascii") if final else "*"
            print("AF %s %s" % (final_text, account), flush=True)
        log.write(**entry)


def add_users(smb_conf):
    """Adds the accounts that standard input gives as JSON ({user: password}) to the domain;
    the passwords never appear on a command line."""
    lp = load(smb_conf)
    samdb = SamDB(url=lp.samdb_url(), session_info=auth.system_session(), lp=lp)
    # The tests choose their passwords (one beyond ASCII, say): no complexity, no minimum
    # length, no history, and never a lockout after refusals.
    samdb.modify_ldif("dn: %s\nchangetype: modify\n"
                      "replace: pwdProperties\npwdProperties: 0\n"
                      "replace: minPwdLength\nminPwdLength: 0\n"
                      "replace: pwdHistoryLength\npwdHistoryLength: 0\n"
                      "replace: lockoutThreshold\nlockoutThreshold: 0\n"
                      % samdb.domain_dn())
    for user, password in json.load(sys.stdin).items():
        samdb.newuser(user, password)


if __name__ == "__main__":
    role, arguments = sys.argv[1], sys.argv[2:]
    {"http": serve_http, "squid-helper": squid_helper, "add-users": add_users}[role](*arguments)

#!/usr/bin/python3
"""Server side of an NTLM handshake over HTTP, for the end-to-end tests.

zepauth only produces the client side of NTLM; to know that what it produces
is right, something has to accept it the way a real web server does. This
module is that something: a small HTTP/1.1 server on 127.0.0.1 that protects
one path, /protected, with NTLM in the IIS manner:

  * no Authorization            -> 401, WWW-Authenticate: NTLM
  * NTLM <negotiate (type 1)>   -> 401, WWW-Authenticate: NTLM <challenge>
  * NTLM <authenticate (type 3)> -> 200 "DOMAIN\\user" when the answer proves
                                   the account's password, else 401

The handshake state lives on the TCP connection (keep-alive), as with IIS:
a type 3 is only checked against the challenge sent on the same connection,
and each challenge is good for a single type 3.

The accounts are always given by the caller. Message layouts and all the
NTLM hashes and proofs come from impacket (Debian's python3-impacket, hence
/usr/bin/python3); this file only decides what to check.

Library use, under the same API as the other acceptors (acceptors/__init__.py):

    acceptor = ntlm_acceptor.start({("CORP", "alice"): "secret"})
    ... requests to acceptor.url ...
    acceptor.verdicts   # [Verdict(user, domain, ok, reason), ...]
    acceptor.stop()

Script use:

    python3 -m zeptest.acceptors.ntlm_acceptor --accounts-file FILE [--port-file FILE]
                     [--allow-ntlmv1] [--lifetime SECONDS]

FILE (mode 0600) has one account per line, "DOMAIN\\user:password", or
"user:password" for an account that takes any domain. The port goes to the
port file (or stdout) once the server listens; one line per verdict goes to
stderr; the server stops when killed or when the lifetime is over.
"""

import argparse
import base64
import binascii
import calendar
import collections
import hashlib
import hmac
import http.server
import json
import os
import signal
import socket
import stat
import struct
import sys
import threading
import time
from urllib.parse import urlsplit

try:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from impacket import ntlm
except ImportError:
    # python3 on PATH may be another interpreter (pyenv, venv); impacket is
    # Debian's, installed for /usr/bin/python3 only.
    if (__name__ == "__main__" and os.path.exists("/usr/bin/python3")
            and os.path.realpath(sys.executable)
            != os.path.realpath("/usr/bin/python3")):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

PROTECTED_PATH = "/protected"

# Loopback only: this server exists for tests on this machine.
LISTEN_HOST = "127.0.0.1"

DEFAULT_LIFETIME = 600.0
# An idle keep-alive connection is dropped after this long, so that no
# handler thread outlives the test that opened it by much.
DEFAULT_IDLE_TIMEOUT = 15.0
# Bodies are read only so that the next request on the connection can be
# parsed; nothing legitimate in these tests comes near this size.
MAX_BODY = 1 << 20
# A type 3 with a long target info block is a few KiB; anything much bigger
# is not an NTLM message.
MAX_TOKEN_CHARS = 64 * 1024

# Windows FILETIME of the Unix epoch (100 ns units since 1601-01-01).
FILETIME_UNIX_EPOCH = 116444736000000000

# "OEM" strings are in the client's OEM code page; the US one is what a
# default Windows or Wine set-up uses, and ASCII names read the same in all.
OEM_ENCODING = "cp437"

# Fixed part of a challenge message before its payload; the optional 8-byte
# version structure follows it.
CHALLENGE_HEADER_LEN = 48
# Fixed part of an authenticate message (up to and including the flags).
AUTHENTICATE_HEADER_LEN = 64
# An NTLMv2 answer is the 16-byte proof followed by the client blob, whose
# fixed part (version bytes, reserved, timestamp, client challenge, reserved)
# is 28 bytes; the AV pairs copied from the challenge follow.
NTPROOF_LEN = 16
BLOB_FIXED_LEN = 28
BLOB_VERSION = b"\x01\x01"
V1_RESPONSE_LEN = 24

SIGNATURE = b"NTLMSSP\x00"

# The AV pair of an NTLMv2 answer that carries the channel binding: MD5 over the
# gss_channel_bindings structure of the TLS channel (16 bytes).
MSV_AV_CHANNEL_BINDINGS = 0x000A
MSV_AV_EOL = 0x0000
EMPTY_BINDING = b"\x00" * 16
TLS_SERVER_END_POINT = b"tls-server-end-point:"

# What the client asked for and we are willing to echo back unchanged.
ECHOED_FLAGS = (
    ntlm.NTLMSSP_NEGOTIATE_SIGN
    | ntlm.NTLMSSP_NEGOTIATE_SEAL
    | ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH
    | ntlm.NTLMSSP_NEGOTIATE_IDENTIFY
    | ntlm.NTLMSSP_NEGOTIATE_VERSION
    | ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
    | ntlm.NTLMSSP_REQUEST_TARGET
)

Verdict = collections.namedtuple("Verdict", "user domain ok reason")
Verdict.__doc__ = """Outcome of one authentication attempt.

user, domain: the names as the type 3 gave them (None when the message could
not be read that far). ok: True for a 200. reason: one token, no spaces:
  ntlmv2 | ntlmv1 | ntlm2-session | lm            (ok, the kind of answer)
  bad-response:<kind>      the answer does not prove the account's password
  <kind>-refused           NTLMv1-family answer while allow_ntlmv1 is off
  unknown-user             no account for that domain and user
  anonymous-refused        null session attempt
  no-negotiate             type 3 without a pending challenge on the connection
  no-channel-binding       the connection requires channel binding; the answer carries
                           none, or all zeros
  wrong-channel-binding    its channel binding is not the one of this TLS connection
  malformed:<what>         unreadable Authorization header or message
"""

Negotiation = collections.namedtuple(
    "Negotiation", "client_flags challenge_flags server_challenge")


class Malformed(Exception):
    """The client sent something that is not a usable NTLM message."""

    def __init__(self, what):
        super().__init__(what)
        self.what = what


# --------------------------------------------------------------------------
# Accounts


def _fold(name):
    return name.casefold()


class Accounts:
    """(domain, user) -> password, matched without regard to case.

    A domain of None or "*" stands for any domain. An account for the exact
    domain wins over an any-domain account with the same user name.
    """

    def __init__(self, mapping):
        self._by_key = {}
        for (domain, user), password in dict(mapping).items():
            if not isinstance(user, str) or not user:
                raise ValueError("account with an empty or non-text user name")
            if not isinstance(password, str):
                raise ValueError("password of %r is not text" % user)
            if domain == "*":
                domain = None
            if domain is not None and not isinstance(domain, str):
                raise ValueError("domain of %r is not text" % user)
            key = (None if domain is None else _fold(domain), _fold(user))
            if key in self._by_key:
                # Two entries that differ only in case would make the result
                # depend on dict order.
                raise ValueError("account %s\\%s given twice"
                                 % (domain or "*", user))
            self._by_key[key] = password

    def __len__(self):
        return len(self._by_key)

    def password_for(self, domain, user):
        exact = self._by_key.get((_fold(domain), _fold(user)))
        if exact is not None:
            return exact
        return self._by_key.get((None, _fold(user)))


def parse_accounts_text(text):
    """Reads the accounts-file format into a mapping for Accounts.

    Errors name the line number only: a line holds a password.
    """
    mapping = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        # User names cannot contain ':' (nor '\\'), passwords can.
        name, sep, password = line.partition(":")
        if not sep:
            raise ValueError("line %d: expected DOMAIN\\user:password "
                             "or user:password" % number)
        domain, backslash, user = name.partition("\\")
        if not backslash:
            domain, user = None, name
        elif domain == "*":
            domain = None
        if not user or "\\" in user:
            raise ValueError("line %d: bad user name" % number)
        if (domain, user) in mapping:
            raise ValueError("line %d: account given twice" % number)
        mapping[(domain, user)] = password
    return mapping


# --------------------------------------------------------------------------
# Messages


def _filetime_now():
    return FILETIME_UNIX_EPOCH + calendar.timegm(time.gmtime()) * 10000000


def decode_token(header_value):
    """Authorization header value -> raw NTLM message, or None for a bare
    "NTLM" (which asks for the handshake to start over)."""
    scheme, _, token = header_value.strip().partition(" ")
    if scheme.lower() != "ntlm":
        raise Malformed("scheme")
    token = token.strip()
    if not token:
        return None
    if len(token) > MAX_TOKEN_CHARS:
        raise Malformed("too-long")
    # Some clients leave out the base64 padding.
    token += "=" * (-len(token) % 4)
    try:
        data = base64.b64decode(token, validate=True)
    except (binascii.Error, ValueError):
        raise Malformed("base64")
    if len(data) < 12 or data[:8] != SIGNATURE:
        raise Malformed("signature")
    return data


def message_type(data):
    return struct.unpack("<I", data[8:12])[0]


def parse_negotiate(data):
    """Type 1 -> the client's flags."""
    if len(data) < 16:
        raise Malformed("negotiate-short")
    # The smallest type 1 (flags only) stops before the domain and
    # workstation fields; absent fields read as empty.
    padded = data if len(data) >= 32 else data.ljust(32, b"\x00")
    msg = ntlm.NTLMAuthNegotiate()
    try:
        msg.fromString(padded)
    except Exception:
        raise Malformed("negotiate")
    return msg["flags"]


def answer_flags(client_flags):
    """Flags of our challenge for the client's type 1 flags."""
    flags = (ntlm.NTLMSSP_NEGOTIATE_NTLM
             | ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO
             | ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN
             | ntlm.NTLMSSP_TARGET_TYPE_DOMAIN)
    if client_flags & ntlm.NTLMSSP_NEGOTIATE_UNICODE:
        flags |= ntlm.NTLMSSP_NEGOTIATE_UNICODE
    else:
        flags |= ntlm.NTLM_NEGOTIATE_OEM
    flags |= client_flags & ECHOED_FLAGS
    # Key strengths only mean something when there is a key to use.
    if client_flags & (ntlm.NTLMSSP_NEGOTIATE_SIGN | ntlm.NTLMSSP_NEGOTIATE_SEAL):
        flags |= client_flags & (ntlm.NTLMSSP_NEGOTIATE_128
                                 | ntlm.NTLMSSP_NEGOTIATE_56)
    # LM session keys are never offered: extended session security replaces
    # them when asked for, and this server computes no session key anyway.
    return flags


class TargetNames:
    def __init__(self, netbios_domain, netbios_computer, dns_domain,
                 dns_computer):
        self.netbios_domain = netbios_domain
        self.netbios_computer = netbios_computer
        self.dns_domain = dns_domain
        self.dns_computer = dns_computer


def build_challenge(flags, server_challenge, names):
    # AV pair values are UTF-16LE whatever charset was negotiated; the target
    # name follows the negotiated charset.
    av = ntlm.AV_PAIRS()
    av[ntlm.NTLMSSP_AV_DOMAINNAME] = names.netbios_domain.encode("utf-16le")
    av[ntlm.NTLMSSP_AV_HOSTNAME] = names.netbios_computer.encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DNS_DOMAINNAME] = names.dns_domain.encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DNS_HOSTNAME] = names.dns_computer.encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DNS_TREENAME] = names.dns_domain.encode("utf-16le")
    av[ntlm.NTLMSSP_AV_TIME] = struct.pack("<q", _filetime_now())
    target_info = av.getData()

    if flags & ntlm.NTLMSSP_NEGOTIATE_UNICODE:
        target_name = names.netbios_domain.encode("utf-16le")
    else:
        target_name = names.netbios_domain.encode(OEM_ENCODING)

    version = b""
    if flags & ntlm.NTLMSSP_NEGOTIATE_VERSION:
        v = ntlm.VERSION()
        v["ProductMajorVersion"] = 10
        v["ProductMinorVersion"] = 0
        v["ProductBuild"] = 17763
        version = v.getData()

    msg = ntlm.NTLMAuthChallenge()
    msg["flags"] = flags
    msg["challenge"] = server_challenge
    msg["Version"] = version
    msg["domain_name"] = target_name
    msg["TargetInfoFields"] = target_info
    # impacket leaves the payload offsets to the caller.
    msg["domain_offset"] = CHALLENGE_HEADER_LEN + len(version)
    msg["TargetInfoFields_offset"] = (CHALLENGE_HEADER_LEN + len(version)
                                      + len(target_name))
    return msg.getData()


class Authenticate:
    """The parts of a type 3 that the verdict needs, bounds-checked."""

    def __init__(self, data, challenge_flags):
        if len(data) < AUTHENTICATE_HEADER_LEN:
            raise Malformed("authenticate-short")
        msg = ntlm.NTLMAuthChallengeResponse()
        try:
            msg.fromString(data)
        except Exception:
            raise Malformed("authenticate")
        # impacket slices by offset and length without looking at the
        # message size; a field pointing past the end is a broken message,
        # not an empty field.
        for field in ("domain", "user", "host", "lanman", "ntlm"):
            offset = msg[field + "_offset"]
            length = msg[field + "_len"]
            if length and offset + length > len(data):
                raise Malformed(field + "-bounds")
        self.flags = msg["flags"]
        # The type 3's own flags say how its strings are encoded; a client
        # that sets neither bit gets what the challenge negotiated.
        charset_flags = self.flags & (ntlm.NTLMSSP_NEGOTIATE_UNICODE
                                      | ntlm.NTLM_NEGOTIATE_OEM)
        if not charset_flags:
            charset_flags = challenge_flags
        self.unicode = bool(charset_flags & ntlm.NTLMSSP_NEGOTIATE_UNICODE)
        self.domain = self._text(msg["domain_name"], "domain")
        self.user = self._text(msg["user_name"], "user")
        self.workstation = self._text(msg["host_name"], "workstation")
        self.nt_response = bytes(msg["ntlm"])
        self.lm_response = bytes(msg["lanman"])

    def _text(self, raw, what):
        raw = bytes(raw)
        try:
            if self.unicode:
                if len(raw) % 2:
                    raise UnicodeError
                return raw.decode("utf-16le")
            return raw.decode(OEM_ENCODING)
        except UnicodeError:
            raise Malformed(what + "-encoding")


def answer_kind(auth, challenge_flags):
    """Which kind of answer the type 3 carries."""
    nt, lm = auth.nt_response, auth.lm_response
    if len(nt) > V1_RESPONSE_LEN:
        if len(nt) < NTPROOF_LEN + BLOB_FIXED_LEN:
            raise Malformed("ntlmv2-short")
        if nt[NTPROOF_LEN:NTPROOF_LEN + 2] != BLOB_VERSION:
            raise Malformed("ntlmv2-blob")
        return "ntlmv2"
    if len(nt) == V1_RESPONSE_LEN:
        # The client may only use extended session security when both it
        # and our challenge said so.
        if auth.flags & challenge_flags & \
                ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY:
            if len(lm) < 8:
                raise Malformed("ntlm2-session-lm")
            return "ntlm2-session"
        return "ntlmv1"
    if not nt and len(lm) == V1_RESPONSE_LEN:
        return "lm"
    raise Malformed("response-length")


def _lm_hash(password):
    # Windows keeps no LM hash for passwords longer than 14 characters, and
    # impacket cannot compute one for characters outside Latin-1.
    if len(password) > 14:
        return None
    try:
        return ntlm.compute_lmhash(password)
    except (UnicodeError, ValueError):
        return None


def proves_password(kind, auth, password, server_challenge):
    if kind == "ntlmv2":
        key = ntlm.NTOWFv2(auth.user, password, auth.domain)
        blob = auth.nt_response[NTPROOF_LEN:]
        expected = ntlm.hmac_md5(key, server_challenge + blob)
        return hmac.compare_digest(expected, auth.nt_response[:NTPROOF_LEN])

    nthash = ntlm.compute_nthash(password)
    lmhash = _lm_hash(password)
    if kind == "lm" and lmhash is None:
        return False
    if kind == "ntlm2-session":
        flags = ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
        client_challenge = auth.lm_response[:8]
    else:
        flags = 0
        client_challenge = b""
    # impacket builds the LM answer alongside; a placeholder LM hash keeps it
    # from failing on passwords that have none (only the NT answer is used
    # then).
    nt, lm, _ = ntlm.computeResponseNTLMv1(
        flags, server_challenge, client_challenge, "", auth.domain, auth.user,
        password, lmhash or b"\x00" * 16, nthash)
    if kind == "lm":
        return hmac.compare_digest(lm, auth.lm_response)
    return hmac.compare_digest(nt, auth.nt_response)


def tls_server_end_point(certificate_der):
    """The channel's application data for the "tls-server-end-point" binding of a server
    certificate: the certificate's hash, SHA-256 for one signed with MD5 or SHA-1, else the
    hash of its signature algorithm."""
    certificate = x509.load_der_x509_certificate(certificate_der)
    algorithm = certificate.signature_hash_algorithm
    if algorithm is None or isinstance(algorithm, (hashes.MD5, hashes.SHA1)):
        algorithm = hashes.SHA256()
    digest = hashes.Hash(algorithm)
    digest.update(certificate_der)
    return TLS_SERVER_END_POINT + digest.finalize()


def channel_binding_hash(application_data):
    """MD5 over the flattened gss_channel_bindings structure with no addresses: initiator and
    acceptor address types and lengths all zero, then the application data's length and
    bytes. What an NTLMv2 answer carries as MsvAvChannelBindings."""
    flattened = b"\x00" * 16 + struct.pack("<I", len(application_data)) + application_data
    return hashlib.md5(flattened).digest()


def answer_av_pairs(nt_response):
    """The AV pairs of an NTLMv2 answer's client blob: {id: value}, up to MsvAvEOL."""
    pairs = {}
    at = NTPROOF_LEN + BLOB_FIXED_LEN
    while at + 4 <= len(nt_response):
        pair_id, length = struct.unpack("<HH", nt_response[at:at + 4])
        if pair_id == MSV_AV_EOL:
            break
        pairs.setdefault(pair_id, nt_response[at + 4:at + 4 + length])
        at += 4 + length
    return pairs


def binding_verdict(kind, auth, required):
    """None when the answer carries the required channel binding, else the refusal's reason.
    An absent MsvAvChannelBindings counts as all zeros: both are refused."""
    carried = EMPTY_BINDING
    if kind == "ntlmv2":
        carried = answer_av_pairs(auth.nt_response).get(MSV_AV_CHANNEL_BINDINGS,
                                                        EMPTY_BINDING)
    if carried == EMPTY_BINDING:
        return "no-channel-binding"
    if not hmac.compare_digest(carried, required):
        return "wrong-channel-binding"
    return None


def judge(data, pending, accounts, allow_ntlmv1, channel_binding=None):
    """Type 3 + the connection's pending challenge -> Verdict. channel_binding: the
    MsvAvChannelBindings value that the answer must carry, or None."""
    if pending is None:
        # Read only to name the account in the log; nothing is checked.
        auth = Authenticate(data, ntlm.NTLMSSP_NEGOTIATE_UNICODE)
        return Verdict(auth.user, auth.domain, False, "no-negotiate")
    auth = Authenticate(data, pending.challenge_flags)
    user, domain = auth.user, auth.domain
    if not user and not auth.nt_response and auth.lm_response in (b"", b"\x00"):
        return Verdict(user, domain, False, "anonymous-refused")
    kind = answer_kind(auth, pending.challenge_flags)
    if kind != "ntlmv2" and not allow_ntlmv1:
        return Verdict(user, domain, False, kind + "-refused")
    password = accounts.password_for(domain, user)
    if password is None:
        return Verdict(user, domain, False, "unknown-user")
    if not proves_password(kind, auth, password, pending.server_challenge):
        return Verdict(user, domain, False, "bad-response:" + kind)
    refusal = binding_verdict(kind, auth, channel_binding) if channel_binding else None
    if refusal:
        return Verdict(user, domain, False, refusal)
    return Verdict(user, domain, True, kind)


# --------------------------------------------------------------------------
# HTTP


class _Pending:
    def __init__(self, server_challenge, challenge_flags):
        self.server_challenge = server_challenge
        self.challenge_flags = challenge_flags


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ntlm-acceptor/1"
    # Each handshake leg is a small request and a small answer; Nagle's
    # algorithm against the client's delayed ACK would add 40 ms to each.
    disable_nagle_algorithm = True

    def setup(self):
        acceptor = self.server.acceptor
        self.timeout = acceptor.idle_timeout
        if acceptor.tls_context is not None:
            # In the connection's own thread: a client that stalls its handshake holds up no
            # other. A failed handshake ends the connection (an OSError, see handle_error).
            self.request.settimeout(self.timeout)
            self.request = acceptor.tls_context.wrap_socket(self.request, server_side=True)
        super().setup()
        # One handler lives as long as its TCP connection: the NTLM state
        # of the connection is kept here.
        self.pending = None
        self.authenticated = None
        acceptor._track(self.connection, True)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.acceptor._track(self.connection, False)
            if self.server.acceptor.tls_context is not None:
                # The server closes the plain socket that it accepted, which the TLS one
                # took over: this one is ours to close.
                self.request.close()

    def log_message(self, format, *args):
        # Request lines are noise next to the verdict log.
        pass

    def do_GET(self):
        self._serve()

    def do_HEAD(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def _discard_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self._reply(411, b"length required\n", close=True)
            return False
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self._reply(413, b"body too large\n", close=True)
            return False
        remaining = length
        while remaining > 0:
            chunk = self.rfile.read(min(remaining, 65536))
            if not chunk:
                self.close_connection = True
                return False
            remaining -= len(chunk)
        return True

    def _reply(self, status, body=b"", www_authenticate=None, close=False):
        self.send_response(status)
        if www_authenticate is not None:
            self.send_header("WWW-Authenticate", www_authenticate)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        # Headers and body leave in one write (what end_headers() does,
        # with the body added before the flush).
        self._headers_buffer.append(b"\r\n")
        if self.command != "HEAD":
            self._headers_buffer.append(body)
        self.flush_headers()

    def _serve(self):
        if not self._discard_body():
            return
        if urlsplit(self.path).path != PROTECTED_PATH:
            self._reply(404, b"not found\n")
            return
        status, www, body = self._authenticate()
        self._reply(status, body, www)

    def _authenticate(self):
        acceptor = self.server.acceptor
        values = self.headers.get_all("Authorization") or []
        if not values:
            if self.authenticated is not None and acceptor.persist_auth:
                return 200, None, self._identity(self.authenticated)
            return 401, "NTLM", b"authentication required\n"
        try:
            if len(values) > 1:
                raise Malformed("several-headers")
            data = decode_token(values[0])
            if data is None:
                self.pending = None
                self.authenticated = None
                return 401, "NTLM", b"authentication required\n"
            kind = message_type(data)
            if kind == 1:
                return self._challenge(data)
            if kind != 3:
                raise Malformed("message-type")
            # A challenge answers one type 3 only, right or wrong.
            pending, self.pending = self.pending, None
            verdict = judge(data, pending, acceptor.accounts,
                            acceptor.allow_ntlmv1, acceptor.channel_binding)
        except Malformed as e:
            self.pending = None
            verdict = Verdict(None, None, False, "malformed:" + e.what)
        except Exception as e:  # never a 500: a test would misread it
            self.pending = None
            verdict = Verdict(None, None, False,
                              "malformed:" + type(e).__name__)
        self.authenticated = verdict if verdict.ok else None
        acceptor._record(verdict, self.client_address)
        if verdict.ok:
            return 200, None, self._identity(verdict)
        return 401, "NTLM", b"access denied\n"

    def _challenge(self, data):
        acceptor = self.server.acceptor
        client_flags = parse_negotiate(data)
        flags = answer_flags(client_flags)
        server_challenge = os.urandom(8)
        message = build_challenge(flags, server_challenge, acceptor.names)
        # A new negotiate starts the handshake over on this connection.
        self.pending = _Pending(server_challenge, flags)
        self.authenticated = None
        acceptor._record_negotiation(
            Negotiation(client_flags, flags, server_challenge))
        return (401, "NTLM " + base64.b64encode(message).decode("ascii"),
                b"continue\n")

    @staticmethod
    def _identity(verdict):
        return ("%s\\%s" % (verdict.domain, verdict.user)).encode("utf-8")


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that goes away mid-request is routine in tests; anything
        # else gets one line rather than a traceback in the test output.
        error = sys.exc_info()[1]
        if isinstance(error, OSError):
            return
        print("ntlm_acceptor: error serving %s:%d: %r"
              % (client_address[0], client_address[1], error),
              file=sys.stderr, flush=True)


def format_verdict(verdict, peer=None):
    """One log line for a verdict. Names are JSON strings (null when
    unknown) so that any byte a client sends stays on one line."""
    line = "ntlm_acceptor: %s domain=%s user=%s reason=%s" % (
        "ACCEPT" if verdict.ok else "REJECT",
        json.dumps(verdict.domain), json.dumps(verdict.user), verdict.reason)
    if peer is not None:
        line += " peer=%s:%d" % (peer[0], peer[1])
    return line


class Acceptor:
    """An NTLM-protected HTTP server on 127.0.0.1 in a background thread."""

    def __init__(self, accounts, allow_ntlmv1=False, port=0,
                 lifetime=DEFAULT_LIFETIME, idle_timeout=DEFAULT_IDLE_TIMEOUT,
                 persist_auth=False, verdict_stream=None, tls_context=None,
                 channel_binding=None,
                 netbios_domain="ZEPTEST", netbios_computer="ACCEPTOR",
                 dns_domain="zeptest.test",
                 dns_computer="acceptor.zeptest.test"):
        self.accounts = accounts if isinstance(accounts, Accounts) \
            else Accounts(accounts)
        self.allow_ntlmv1 = bool(allow_ntlmv1)
        self.lifetime = lifetime
        self.idle_timeout = idle_timeout
        self.persist_auth = bool(persist_auth)
        self.verdict_stream = verdict_stream
        self.tls_context = tls_context
        self.channel_binding = channel_binding
        self.names = TargetNames(netbios_domain, netbios_computer, dns_domain,
                                 dns_computer)
        self.verdicts = []
        self.negotiations = []
        self._lock = threading.Lock()
        self._connections = set()
        self._stopping = False
        self._stopped = threading.Event()
        self._stop_lock = threading.Lock()
        self._server = _Server((LISTEN_HOST, port), _Handler,
                               bind_and_activate=True)
        self._server.acceptor = self
        self.port = self._server.server_address[1]
        self.base_url = "%s://%s:%d" % ("https" if tls_context else "http",
                                        LISTEN_HOST, self.port)
        self.url = self.base_url + PROTECTED_PATH
        self._thread = None
        self._timer = None

    def start(self):
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.1},
            name="ntlm-acceptor-%d" % self.port, daemon=True)
        self._thread.start()
        if self.lifetime is not None:
            self._timer = threading.Timer(self.lifetime, self.stop)
            self._timer.daemon = True
            self._timer.start()
        return self

    def stop(self):
        """Stops serving and drops open connections; safe to call twice."""
        with self._stop_lock:
            if self._stopping:
                # Another thread may still be at it; stop() returns only
                # once the server is down.
                self._stopped.wait(5)
                return
            self._stopping = True
        if self._timer is not None:
            self._timer.cancel()
        if self._thread is not None:
            self._server.shutdown()
        self._server.server_close()
        with self._lock:
            connections = list(self._connections)
        for sock in connections:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._stopped.set()

    def wait(self, timeout=None):
        """True once the server has stopped (stop() or end of lifetime)."""
        return self._stopped.wait(timeout)

    @property
    def stopped(self):
        return self._stopped.is_set()

    def verdicts_snapshot(self):
        with self._lock:
            return list(self.verdicts)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _track(self, sock, opened):
        with self._lock:
            if opened:
                self._connections.add(sock)
            else:
                self._connections.discard(sock)

    def _record(self, verdict, peer):
        with self._lock:
            self.verdicts.append(verdict)
        if self.verdict_stream is not None:
            try:
                print(format_verdict(verdict, peer), file=self.verdict_stream,
                      flush=True)
            except (OSError, ValueError):
                pass

    def _record_negotiation(self, negotiation):
        with self._lock:
            self.negotiations.append(negotiation)


def start(accounts, allow_ntlmv1=False, **options):
    """Starts an Acceptor in a background thread and returns it.

    accounts: {(domain, user): password}; domain None or "*" for any domain.
    options: port, lifetime (seconds, None for none), idle_timeout,
    persist_auth (keep a connection authenticated after a 200, as IIS does
    by default), verdict_stream (file that gets one line per verdict),
    tls_context (a server-side ssl.SSLContext: serve HTTPS), channel_binding
    (the MsvAvChannelBindings value every answer must carry, see
    channel_binding_hash),
    netbios_domain, netbios_computer, dns_domain, dns_computer.
    """
    return Acceptor(accounts, allow_ntlmv1=allow_ntlmv1, **options).start()


# --------------------------------------------------------------------------
# Command line


class _Terminate(Exception):
    pass


def load_accounts_file(path):
    """Reads an accounts file that only its owner can read."""
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0))
    with os.fdopen(fd, "r", encoding="utf-8") as f:
        mode = os.fstat(f.fileno()).st_mode
        if not stat.S_ISREG(mode):
            raise ValueError("not a regular file")
        if mode & 0o077:
            raise PermissionError(
                "mode %04o lets group or others at the passwords; "
                "chmod 600 it" % stat.S_IMODE(mode))
        return parse_accounts_text(f.read())


def _write_port_file(path, port):
    # Written whole then renamed, so that a script polling for the file
    # never reads half a number.
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="NTLM-protected HTTP server on 127.0.0.1 (path %s)"
        % PROTECTED_PATH)
    parser.add_argument("--accounts-file", required=True,
                        help="DOMAIN\\user:password or user:password lines; "
                        "mode 0600")
    parser.add_argument("--port-file",
                        help="write the port here (default: stdout)")
    parser.add_argument("--port", type=int, default=0,
                        help="port to listen on (default: a free one)")
    parser.add_argument("--allow-ntlmv1", action="store_true",
                        help="accept NTLMv1, NTLM2 session and LM answers")
    parser.add_argument("--persist-auth", action="store_true",
                        help="keep a connection authenticated after a 200")
    parser.add_argument("--lifetime", type=float, default=DEFAULT_LIFETIME,
                        help="stop after this many seconds (default %(default)s)")
    args = parser.parse_args(argv)
    if not args.lifetime > 0:
        parser.error("--lifetime must be positive")

    try:
        accounts = Accounts(load_accounts_file(args.accounts_file))
    except (OSError, ValueError) as e:
        # The message never quotes the file's content.
        print("ntlm_acceptor: refusing accounts file %s: %s"
              % (args.accounts_file, e), file=sys.stderr)
        return 2
    if not len(accounts):
        print("ntlm_acceptor: no account in %s" % args.accounts_file,
              file=sys.stderr)
        return 2

    def terminate(signum, frame):
        raise _Terminate()

    signal.signal(signal.SIGTERM, terminate)
    acceptor = None
    try:
        acceptor = start(
            accounts, allow_ntlmv1=args.allow_ntlmv1, port=args.port,
            lifetime=args.lifetime, persist_auth=args.persist_auth,
            verdict_stream=sys.stderr)
        print("ntlm_acceptor: listening on %s:%d, %d account(s), ntlmv1 %s, "
              "lifetime %gs" % (LISTEN_HOST, acceptor.port, len(accounts),
                                "allowed" if args.allow_ntlmv1 else "refused",
                                args.lifetime), file=sys.stderr, flush=True)
        if args.port_file:
            _write_port_file(args.port_file, acceptor.port)
        else:
            print(acceptor.port, flush=True)
        # Short waits keep the main thread responsive to signals.
        deadline = time.monotonic() + args.lifetime + 5
        while not acceptor.wait(0.5) and time.monotonic() < deadline:
            pass
    except (_Terminate, KeyboardInterrupt):
        pass
    finally:
        if acceptor is not None:
            acceptor.stop()
    print("ntlm_acceptor: stopped", file=sys.stderr, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

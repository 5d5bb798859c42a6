#!/usr/bin/python3
"""A web or mail server that misbehaves in one way, for the tests of a client that must not be
fooled, hung or flooded by what a server sends:

    python3 -m zeptest.acceptors.hostile_server PORT MISBEHAVIOUR

It listens on 127.0.0.1:PORT, prints "listening on 127.0.0.1:PORT (MISBEHAVIOUR)" once it
does, and one "request: LINE" line for each request (a mail server: each line) it reads.
MISBEHAVIOURS names what each misbehaviour sends; MAIL_SCHEMES the scheme of those that speak
a mail protocol rather than HTTP. Every connection ends by itself within PLAY_LIMIT seconds, even against a
client that never closes it.
"""

import socket
import socketserver
import sys
import time

ADDRESS = "127.0.0.1"
# The longest that one connection is played with; the tests' runs end long before.
PLAY_LIMIT = 150.0
MAX_REQUEST_BYTES = 64 * 1024
BODY = b"authentication required\n"

# ESC sequences that, on a terminal, erase the line and move up one, then draw a fake verdict;
# 0x9b is the one-byte CSI of the C1 controls.
FAKE_VERDICT = b"\x1b[2K\x1b[1A\x9bverdict: accepted: 200 OK"


def response(status_line, headers=(), body=BODY):
    head = status_line + b"\r\n" + b"".join(h + b"\r\n" for h in headers)
    return head + b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body


def refusal(offer):
    return response(b"HTTP/1.1 401 Unauthorized", [b"WWW-Authenticate: " + offer])


class Peer:
    """One client connection: its requests, read one at a time, and what is sent to it."""

    def __init__(self, connection):
        self.connection = connection
        self.deadline = time.monotonic() + PLAY_LIMIT
        self.pending = b""

    def remaining(self):
        return max(0.0, self.deadline - time.monotonic())

    def read_until(self, end):
        """Reads until pending holds end; False once the client has closed, gone quiet or sent
        more than a request may hold."""
        while end not in self.pending:
            if len(self.pending) > MAX_REQUEST_BYTES or self.remaining() == 0:
                return False
            self.connection.settimeout(self.remaining())
            try:
                data = self.connection.recv(4096)
            except OSError:
                return False
            if not data:
                return False
            self.pending += data
        return True

    def next_request(self):
        """The next request's head, or None once the client has closed or gone quiet."""
        if not self.read_until(b"\r\n\r\n"):
            return None
        head, _, self.pending = self.pending.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        # The scheme of a token, never the token itself.
        schemes = [line.split()[1] for line in lines[1:]
                   if line.startswith("Authorization:") and len(line.split()) > 1]
        print("request: %s%s" % (lines[0], " (Authorization: %s)" % schemes[0] if schemes else ""),
              flush=True)
        return head

    def next_line(self):
        """The next line a mail client sends, without its line end, or None once it has closed
        or gone quiet; a token shows as <token>."""
        if not self.read_until(b"\n"):
            return None
        line, _, self.pending = self.pending.partition(b"\n")
        text = line.rstrip(b"\r").decode("latin-1")
        print("request: %s" % ("<token>" if text.startswith("TlRM") else text), flush=True)
        return text

    def send(self, data):
        """Whether data went out before the deadline (False once the client has gone)."""
        if self.remaining() == 0:
            return False
        self.connection.settimeout(self.remaining())
        try:
            self.connection.sendall(data)
            return True
        except OSError:
            return False

    def hold(self):
        """Keeps the connection open, reading and dropping, until the client closes it."""
        while self.remaining() > 0:
            self.connection.settimeout(self.remaining())
            try:
                if not self.connection.recv(4096):
                    return
            except OSError:
                return


def answer_each(answer):
    """Every request on the connection gets the same answer."""
    def play(peer):
        while peer.next_request() is not None and peer.send(answer):
            pass
    return play


def dribble(peer):
    """A 401 that never ends (its header section goes on and on), one byte a second."""
    if peer.next_request() is None:
        return
    endless = refusal(b"NTLM").split(b"\r\n\r\n")[0] + b"\r\nX-Padding: "
    sent = 0
    while peer.send(endless[sent:sent + 1] if sent < len(endless) else b"a"):
        sent += 1
        time.sleep(1.0)


def continue_flood(peer):
    """Interim answers, as fast as the client takes them, and never a final one."""
    if peer.next_request() is None:
        return
    block = b"HTTP/1.1 100 Continue\r\n\r\n" * 1024
    while peer.send(block):
        pass


def unsolicited(peer):
    """The first 401 offers NTLM and is followed at once, in the same write, by a 200 that
    no request asked for; later requests get the 401 again."""
    if peer.next_request() is None or not peer.send(
            refusal(b"NTLM") + response(b"HTTP/1.1 200 OK", body=b"welcome\n")):
        return
    answer_each(refusal(b"NTLM"))(peer)


def negative_length(peer):
    """A 401 that offers NTLM with "Content-Length: -1", on a connection kept open."""
    if peer.next_request() is None:
        return
    head = b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: -1\r\n\r\n"
    if peer.send(head + BODY):
        peer.hold()


def no_length(peer):
    """The offer, the challenge, then a 200 without Content-Length or chunking whose body stops
    at once, on a connection kept open: the answer never ends."""
    answers = [refusal(b"NTLM"), refusal(b"NTLM " + MAIL_CHALLENGE)]
    for answer in answers:
        if peer.next_request() is None or not peer.send(answer):
            return
    if peer.next_request() is not None and peer.send(
            b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nwelcome\n"):
        peer.hold()


def http09(peer):
    """An HTTP/0.9 reply: the body alone, no status line, then the connection closes."""
    if peer.next_request() is not None:
        peer.send(b"<html><body>It works</body></html>\n")


def tls_alert(peer):
    """A port that speaks TLS, as some servers answer plain text there: a TLS alert record
    (fatal, protocol_version), then the connection closes."""
    if peer.next_request() is not None:
        peer.send(b"\x15\x03\x01\x00\x02\x02\x46")


def tls_silent(peer):
    """A port that speaks TLS and waits for the client's handshake: it sends nothing, and
    reads what comes until the client closes."""
    peer.hold()


def escaped_challenge(peer):
    """A 401 that offers NTLM, then a "challenge" that is ESC sequences, not Base64."""
    while True:
        head = peer.next_request()
        if head is None:
            return
        offer = b"NTLM " + FAKE_VERDICT if b"\r\nAuthorization:" in head else b"NTLM"
        if not peer.send(refusal(offer)):
            return


def answer_the_token(answer):
    """A 401 that offers NTLM to each request without a token, and answer to each request that
    carries one: a server that never sends a challenge."""
    def play(peer):
        while True:
            head = peer.next_request()
            if head is None or not peer.send(answer if b"\r\nAuthorization:" in head
                                             else refusal(b"NTLM")):
                return
    return play


def take_and_hold(peer):
    """Reads the first request and never answers it: a proxy that waits on the server."""
    if peer.next_request() is not None:
        peer.hold()


# A challenge that a client can answer: for the rows where zepcheck must not get that far.
MAIL_CHALLENGE = (b"TlRMTVNTUAACAAAADgAOADgAAAAFAoEAASNFZ4mrze8AAAAAAAAAAFAAUABGAAAABgGxHQAAAA9a"
                  b"AEUAUABUAEUAUwBUAAIADgBaAEUAUABUAEUAUwBUAAEADgBTAEUAUgBWAEUAUgAxAAQAGAB6AGUAcAB0"
                  b"AGUAcwB0AC4AdABlAHMAdAAHAAgAAAAAAAAAAAAAAAAA")


def endless_reply(greeting, command, start, line):
    """The greeting, then an answer to command (the first line the client sends) that never
    ends: start, then line over and over, as fast as the client takes it."""
    def play(peer):
        if not peer.send(greeting) or peer.next_line() != command or not peer.send(start):
            return
        block = line * max(1, 65536 // len(line))
        while peer.send(block):
            pass
    return play


def answered_ahead(greeting, command, capabilities, exchange):
    """The greeting, then the answer to command (the capabilities) and in the same write the
    whole exchange that follows, success included, before anything of it was asked for; then
    every line is read and dropped."""
    def play(peer):
        if not peer.send(greeting) or peer.next_line() != command:
            return
        if peer.send(capabilities + exchange):
            while peer.next_line() is not None:
                pass
    return play


MISBEHAVIOURS = {
    # A scheme name with ESC sequences in it.
    "escapes": answer_each(refusal(b"Foo" + FAKE_VERDICT)),
    # The same after a raw CR, inside the header's value.
    "cr-escapes": answer_each(refusal(b"Foo\r" + FAKE_VERDICT)),
    "escaped-challenge": escaped_challenge,
    "long-scheme": answer_each(refusal(b"A" * 60000)),
    "dribble": dribble,
    "continue-flood": continue_flood,
    "unsolicited": unsolicited,
    "negative-length": negative_length,
    "huge-status": answer_each(b"HTTP/1.1 2000000 OK\r\nContent-Length: 0\r\n\r\n"),
    "http09": http09,
    "no-length": no_length,
    # A first answer that sends the client elsewhere.
    "redirect": answer_each(response(b"HTTP/1.1 302 Found",
                                     [b"Location: http://login.example.test/sso?to=%2F\x1b[2J"])),
    # A proxy's own refusal of what it was asked, as an answer to every request.
    "method-not-allowed": answer_each(response(b"HTTP/1.1 405 Method Not Allowed",
                                               [b"Allow: CONNECT"], b"no GET here\n")),
    # A server that asks for no authentication at all.
    "no-authentication": answer_each(response(b"HTTP/1.1 200 OK", body=b"welcome\n")),
    # The opening token answered without a challenge: a success, a redirect, a bare offer.
    "token-accepted": answer_the_token(response(b"HTTP/1.1 200 OK", body=b"welcome\n")),
    "token-redirected": answer_the_token(response(
        b"HTTP/1.1 302 Found", [b"Location: http://127.0.0.1/elsewhere"], b"moved\n")),
    "token-offer-again": answer_each(refusal(b"NTLM")),
    # A proxy's own failure to reach the server, without and with the Via of its own.
    "bad-gateway": answer_each(response(b"HTTP/1.1 502 Bad Gateway", body=b"no route\n")),
    "bad-gateway-via": answer_each(response(b"HTTP/1.1 502 Bad Gateway",
                                            [b"Via: 1.1 hostile"], b"no route\n")),
    "take-and-hold": take_and_hold,
    "tls-alert": tls_alert,
    "tls-silent": tls_silent,
    # Mail: replies without end, and the whole exchange sent with the capabilities.
    "imap-endless-capability": endless_reply(b"* OK ready\r\n", "A1 CAPABILITY", b"",
                                             b"* CAPABILITY IMAP4rev1 X\r\n"),
    "smtp-endless-ehlo": endless_reply(b"220 mail.test ESMTP\r\n", "EHLO zepcheck", b"",
                                       b"250-" + b"X" * 4000 + b"\r\n"),
    "pop3-endless-capa": endless_reply(b"+OK ready\r\n", "CAPA", b"+OK\r\n",
                                       b"SASL NTLM\r\n"),
    "imap-answered-ahead": answered_ahead(
        b"* OK ready\r\n", "A1 CAPABILITY", b"* CAPABILITY IMAP4rev1 AUTH=NTLM\r\nA1 OK\r\n",
        b"+ \r\n+ " + MAIL_CHALLENGE + b"\r\nA2 OK Logged in\r\n"),
    "pop3-answered-ahead": answered_ahead(
        b"+OK ready\r\n", "CAPA", b"+OK\r\nSASL NTLM\r\n.\r\n",
        b"+\r\n+ " + MAIL_CHALLENGE + b"\r\n+OK Logged in.\r\n"),
    "smtp-answered-ahead": answered_ahead(
        b"220 mail.test ESMTP\r\n", "EHLO zepcheck", b"250-mail.test\r\n250 AUTH NTLM\r\n",
        b"334 \r\n334 " + MAIL_CHALLENGE + b"\r\n235 2.7.0 Authentication successful\r\n"),
}

MAIL_SCHEMES = {name: name.split("-")[0] for name in MISBEHAVIOURS
                if name.split("-")[0] in ("imap", "pop3", "smtp")}


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True


def main(port, misbehaviour):
    play = MISBEHAVIOURS[misbehaviour]

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            # Small answers, each written at once: no waiting for an ACK.
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            play(Peer(self.request))

    with Server((ADDRESS, port), Handler) as server:
        print("listening on %s:%d (%s)" % (ADDRESS, port, misbehaviour), flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2])

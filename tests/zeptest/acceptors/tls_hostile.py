"""TLS servers that misbehave under the encryption, for the rows where a client must judge what
comes inside the records, on free ports of 127.0.0.1:

    with tls_hostile.start("https-ahead-in-pieces", made.good) as server:
        server.url            # https://127.0.0.1:PORT/ (imaps:// for an IMAP one)
        server.requests()     # what the client sent: request lines, mail lines, tokens
    with tls_hostile.start_renegotiating(made.good) as server:   # openssl s_server
        server.renegotiations_asked()

The scripted ones (SCRIPTS) run in threads of the test's process on Python's ssl.SSLObject
over memory BIOs, so that each TLS record's bytes are theirs to send whole, cut, or a byte at
a time. TLS 1.2 only: its records after the handshake are the application data alone, with no
session tickets in between. Every connection ends within PLAY_LIMIT seconds.

A renegotiation cannot be asked for from Python's ssl: openssl s_server does it, told by an
`R` line on its standard input once the client's first request has come.
"""

import base64
import select
import ssl
import subprocess
import threading
import time

from zeptest.acceptors.hostile_server import MAIL_CHALLENGE, refusal, response
from zeptest.acceptors.process import ADDRESS, ServerProcess, listening, tail
from zeptest.acceptors.stream_servers import ThreadServer

# The longest that one connection is played with; the tests' runs end long before.
PLAY_LIMIT = 40.0
MAX_REQUEST_BYTES = 64 * 1024
READ_SIZE = 16384
# How much of a record sent ahead goes out before the client's next request could, and how
# long the rest waits for that request: a client that sends it meanwhile took the record's
# start for nothing waiting.
AHEAD_BYTES = 10
AHEAD_WAIT = 2.0
# One byte of a slow answer every this many seconds.
DRIBBLE_GAP = 1.0


class Gone(Exception):
    """The client closed, went quiet past the play's deadline, or broke the TLS."""


class TlsPeer:
    """One client connection served through an SSLObject: the handshake, the client's
    requests read one at a time, and records sealed here and sent in any cut."""

    def __init__(self, connection, context, log):
        self.connection = connection
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.deadline = time.monotonic() + PLAY_LIMIT
        self.pending = b""
        self.log = log

    def remaining(self):
        return max(0.0, self.deadline - time.monotonic())

    def _receive(self, timeout):
        """Feeds what the client sent within timeout seconds to the TLS object; whether any
        came."""
        ready, _, _ = select.select([self.connection], [], [], min(timeout, self.remaining()))
        if not ready:
            if self.remaining() == 0:
                raise Gone()
            return False
        try:
            data = self.connection.recv(READ_SIZE)
        except OSError:
            raise Gone()
        if not data:
            raise Gone()
        self.incoming.write(data)
        return True

    def send_raw(self, data):
        if self.remaining() == 0:
            raise Gone()
        self.connection.settimeout(self.remaining())
        try:
            self.connection.sendall(data)
        except OSError:
            raise Gone()

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.send_raw(data)

    def handshake(self):
        while True:
            try:
                self.tls.do_handshake()
                self._flush()
                return
            except ssl.SSLWantReadError:
                self._flush()
                self._receive(self.remaining())
            except ssl.SSLError:
                raise Gone()

    def seal(self, data):
        """data as the TLS records that carry it, not yet sent."""
        self.tls.write(data)
        return self.outgoing.read()

    def send(self, data):
        self.send_raw(self.seal(data))

    def _read_until(self, end):
        while end not in self.pending:
            if len(self.pending) > MAX_REQUEST_BYTES:
                raise Gone()
            try:
                self.pending += self.tls.read(READ_SIZE)
                continue
            except ssl.SSLWantReadError:
                pass
            except (ssl.SSLError, ssl.SSLZeroReturnError):
                raise Gone()
            self._receive(self.remaining())

    def next_request(self):
        """The next HTTP request's head; logged as its request line and the NTLM message type
        of its token, if any."""
        self._read_until(b"\r\n\r\n")
        head, _, self.pending = self.pending.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        tokens = [line.split()[2] for line in lines[1:]
                  if line.startswith("Authorization:") and len(line.split()) > 2]
        self.log(lines[0] + (" " + token_kind(tokens[0]) if tokens else ""))
        return head

    def next_line(self):
        """The next line a mail client sends, without its line end; a token is logged as its
        NTLM message type."""
        self._read_until(b"\n")
        line, _, self.pending = self.pending.partition(b"\n")
        text = line.rstrip(b"\r").decode("latin-1")
        self.log(token_kind(text) if text.startswith("TlRM") else text)
        return text

    def anything_within(self, seconds):
        """Whether the client sends any byte within seconds."""
        return self._receive(seconds)

    def hold(self):
        """Reads and drops what the client sends until it closes or the play's time is up."""
        while True:
            self._receive(self.remaining())


def token_kind(token):
    """"<type N>" for an NTLM message in Base64, the type read from its header."""
    try:
        return "<type %d>" % base64.b64decode(token)[8]
    except (ValueError, IndexError):
        return "<not NTLM>"


def http_offer_then_challenge(peer):
    """The first request gets the offer of NTLM, the second its challenge (not yet sent)."""
    peer.next_request()
    peer.send(refusal(b"NTLM"))
    peer.next_request()
    return refusal(b"NTLM " + MAIL_CHALLENGE)


def ahead_in_pieces(peer, before, answer):
    """before, then the first AHEAD_BYTES bytes of the record that carries answer; the rest of
    it once the client has sent anything, or after AHEAD_WAIT seconds."""
    # Sealed in the order sent: each record's sequence number is in its MAC.
    first = peer.seal(before)
    record = peer.seal(answer)
    peer.send_raw(first + record[:AHEAD_BYTES])
    peer.anything_within(AHEAD_WAIT)
    peer.send_raw(record[AHEAD_BYTES:])
    peer.hold()


def https_ahead_in_pieces(peer):
    """The challenge, and with it the start of a 200 that no request asked for."""
    challenge = http_offer_then_challenge(peer)
    ahead_in_pieces(peer, challenge, response(b"HTTP/1.1 200 OK", body=b"sent ahead\n"))


def imaps_ahead_in_pieces(peer):
    """IMAP over TLS: the challenge, and with it the start of the A2 OK that nobody asked for
    yet."""
    peer.send(b"* OK ready\r\n")
    if peer.next_line() != "A1 CAPABILITY":
        return
    peer.send(b"* CAPABILITY IMAP4rev1 AUTH=NTLM\r\nA1 OK\r\n")
    if peer.next_line() != "A2 AUTHENTICATE NTLM":
        return
    peer.send(b"+ \r\n")
    peer.next_line()
    ahead_in_pieces(peer, b"+ " + MAIL_CHALLENGE + b"\r\n", b"A2 OK Logged in\r\n")


def dribble(bytes_of):
    """The answer to the first request (the offer of NTLM), one byte every DRIBBLE_GAP
    seconds; bytes_of(peer, answer) gives the pieces, each sent as it is."""
    def play(peer):
        peer.next_request()
        for piece in bytes_of(peer, refusal(b"NTLM")):
            peer.send_raw(piece)
            time.sleep(DRIBBLE_GAP)
        peer.hold()
    return play


def record_bytes(peer, answer):
    """The one record of the answer, a byte at a time: no record is ever whole."""
    record = peer.seal(answer)
    return [record[at:at + 1] for at in range(len(record))]


def one_byte_records(peer, answer):
    """Each byte of the answer in a record of its own: whole records, each with one byte."""
    return [peer.seal(answer[at:at + 1]) for at in range(len(answer))]


SCRIPTS = {
    "https-ahead-in-pieces": ("https", https_ahead_in_pieces),
    "imaps-ahead-in-pieces": ("imaps", imaps_ahead_in_pieces),
    "https-record-a-byte-a-second": ("https", dribble(record_bytes)),
    "https-a-record-a-second": ("https", dribble(one_byte_records)),
}


class ScriptedTlsServer(ThreadServer):
    """Plays SCRIPTS[name] on every connection, with the certificate pair."""

    def __init__(self, name, pair):
        self.scheme, self.play = SCRIPTS[name]
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.maximum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(pair.cert, pair.key)
        self._requests = []
        self._lock = threading.Lock()
        super().__init__()

    @property
    def url(self):
        return "%s://%s:%d/" % (self.scheme, ADDRESS, self.port)

    def _log(self, line):
        with self._lock:
            self._requests.append(line)

    def requests(self):
        with self._lock:
            return list(self._requests)

    def handle(self, connection):
        peer = TlsPeer(connection, self.context, self._log)
        try:
            peer.handshake()
            self.play(peer)
        except Gone:
            pass


def start(name, pair):
    return ScriptedTlsServer(name, pair)


class RenegotiatingServer(ServerProcess):
    """openssl s_server, TLS 1.2, without -www: it prints what the client sends, and once a
    whole request has come asks for a renegotiation (its `R` command), once."""

    name = "openssl-s_server-renegotiating"
    stdin_mode = subprocess.PIPE
    lifetime = 120

    def __init__(self, pair):
        super().__init__()
        self.pair = pair
        self._asked = 0
        self._stop = threading.Event()
        self._driver = None

    @property
    def url(self):
        return "https://%s:%d/" % (ADDRESS, self.port)

    def command(self, port):
        return ["openssl", "s_server", "-accept", "%s:%d" % (ADDRESS, port), "-cert",
                self.pair.cert, "-key", self.pair.key, "-tls1_2"]

    def ready(self, port):
        # Its own word that it listens, not just an open port.
        return "ACCEPT" in tail(self._output) and listening(port)

    def start(self):
        super().start()
        self._driver = threading.Thread(target=self._drive, daemon=True)
        self._driver.start()
        return self

    def _drive(self):
        # The request's blank line: s_server prints the client's bytes as they come.
        deadline = time.monotonic() + PLAY_LIMIT
        while not self._stop.wait(0.05) and time.monotonic() < deadline:
            with open(self._output, "rb") as output:
                if b"\r\n\r\n" in output.read():
                    break
        else:
            return
        try:
            self.stdin.write(b"R\n")
            self.stdin.flush()
            self._asked += 1
        except (OSError, ValueError):
            pass

    def renegotiations_asked(self):
        return self._asked

    def output(self):
        return tail(self._output, 200)

    def stop(self):
        self._stop.set()
        if self._driver is not None:
            self._driver.join(timeout=5)
        super().stop()


def start_renegotiating(pair):
    return RenegotiatingServer(pair).start()

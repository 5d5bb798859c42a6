"""Small servers for zepcheck's TLS transport rows, on free ports of 127.0.0.1: openssl's own
TLS server (s_server, with the test CA's certificate, one TLS version, optionally asking for a
client certificate), a relay that hands a server's bytes on in small pieces, a proxy that
answers CONNECT with a given head and then tunnels, and plain-text servers that greet at once
or answer once and close. The Python ones run in threads of the test's process and stop with
stop(); every connection they serve ends within their own bounds."""

import socket
import socketserver
import threading
import time

from zeptest.acceptors.process import ADDRESS, ServerProcess

# What one relayed connection may take, at most, before the relay ends it.
CONNECTION_LIFETIME = 60.0
READ_SIZE = 65536


class OpensslServer(ServerProcess):
    """openssl s_server -www: answers a GET with its status page over TLS and ends the body
    with close_notify and the close."""

    name = "openssl-s_server"

    def __init__(self, pair, version, ask_client_certificate=False):
        super().__init__()
        self.pair = pair
        self.version = version  # "tls1_2", "tls1_3"
        self.ask = ask_client_certificate

    @property
    def url(self):
        return "https://%s:%d/" % (ADDRESS, self.port)

    def command(self, port):
        command = ["openssl", "s_server", "-accept", "%s:%d" % (ADDRESS, port), "-cert",
                   self.pair.cert, "-key", self.pair.key, "-" + self.version, "-www", "-quiet"]
        # -verify asks for a client certificate and goes on without one.
        return command + (["-verify", "1"] if self.ask else [])


def start_openssl(pair, version, ask_client_certificate=False):
    return OpensslServer(pair, version, ask_client_certificate).start()


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ThreadServer:
    """A TCP server in threads of this process; handle(connection) serves one connection."""

    def __init__(self):
        outer = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                self.request.settimeout(CONNECTION_LIFETIME)
                try:
                    outer.handle(self.request)
                except OSError:
                    pass

        self._server = _Server((ADDRESS, 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def handle(self, connection):
        raise NotImplementedError

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _pump(source, target, piece=None, gap=0.0, deadline=None):
    """Copies source to target until source ends (or deadline), piece bytes at a time with gap
    seconds between them when piece is set; then ends target's sending side."""
    try:
        while time.monotonic() < deadline:
            data = source.recv(READ_SIZE)
            if not data:
                break
            step = piece or len(data)
            for at in range(0, len(data), step):
                target.sendall(data[at:at + step])
                if gap:
                    time.sleep(gap)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def _tunnel(client, upstream, piece=None, gap=0.0):
    """Both directions between client and upstream; the upstream's bytes in pieces."""
    deadline = time.monotonic() + CONNECTION_LIFETIME
    upstream.settimeout(CONNECTION_LIFETIME)
    for sock in (client, upstream):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    back = threading.Thread(target=_pump, args=(upstream, client, piece, gap, deadline),
                            daemon=True)
    back.start()
    _pump(client, upstream, None, 0.0, deadline)
    back.join(timeout=CONNECTION_LIFETIME)


class Relay(ThreadServer):
    """Relays to 127.0.0.1:target, handing the server's bytes on piece bytes every gap s."""

    def __init__(self, target, piece, gap):
        self.target, self.piece, self.gap = target, piece, gap
        super().__init__()

    def handle(self, connection):
        with socket.create_connection((ADDRESS, self.target), timeout=10) as upstream:
            _tunnel(connection, upstream, self.piece, self.gap)


class ConnectProxy(ThreadServer):
    """Answers a CONNECT with head, then tunnels to 127.0.0.1:target whatever was asked."""

    def __init__(self, target, head):
        self.target, self.head = target, head
        self.requests = []
        super().__init__()

    def handle(self, connection):
        request = b""
        while b"\r\n\r\n" not in request and len(request) < 65536:
            data = connection.recv(4096)
            if not data:
                return
            request += data
        self.requests.append(request.split(b"\r\n", 1)[0].decode("latin-1"))
        with socket.create_connection((ADDRESS, self.target), timeout=10) as upstream:
            connection.sendall(self.head)
            _tunnel(connection, upstream)


class PlainServer(ThreadServer):
    """Plain text: sends greeting as soon as a client connects, then, after the client's first
    bytes, answer; closes after the answer when close, else waits for the client to close."""

    def __init__(self, greeting=b"", answer=b"", close=True):
        self.greeting, self.answer, self.close = greeting, answer, close
        super().__init__()

    def handle(self, connection):
        if self.greeting:
            connection.sendall(self.greeting)
        received = b""
        while b"\r\n\r\n" not in received and len(received) < 65536:
            data = connection.recv(4096)
            if not data:
                return
            received += data
        if self.answer:
            connection.sendall(self.answer)
        if not self.close:
            while connection.recv(4096):
                pass

"""A source of certificates or revocation lists that a certificate names by URL (a CRL
distribution point, an OCSP responder, an issuer's certificate) and that never gives an answer
a client can finish, in threads of the test on 127.0.0.1:

    with stalling_source.start() as source:      # accepts, reads, says nothing
        source.url("crl/1.crl")                  # http://127.0.0.1:PORT/crl/1.crl
        source.connections()                     # how many connections it has accepted so far
        source.request_lines()                   # the first line of each request it read
    with stalling_source.start(flood=True) as source:
        ...                                      # answers 200 with a "CRL" of 2 GB, sent on
        source.bytes_sent()                      # for as long as the client reads

Each connection is kept until the client closes it, the source is stopped, or LIFETIME has
passed, so that a client that waits for the end of an answer waits for as long as it lets
itself.
"""

import socket
import threading
import time

ADDRESS = "127.0.0.1"
# Longer than any run against it; then it stops by itself.
LIFETIME = 300.0
MAX_KEPT_BYTES = 64 * 1024
FLOOD_LENGTH = 2 * 1000 * 1000 * 1000
FLOOD_HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\n"
              b"Content-Length: %d\r\n\r\n" % FLOOD_LENGTH)
CHUNK = b"\x30" * 65536


class StallingSource:
    def __init__(self, flood=False):
        self.flood = flood
        self._listener = socket.create_server((ADDRESS, 0))
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._received = []  # what each connection sent, in order
        self._sent = 0
        self._stop = threading.Event()
        self._ends = time.monotonic() + LIFETIME
        self._thread = threading.Thread(target=self._accept_all, daemon=True,
                                        name="stalling-source-%d" % self.port)

    def start(self):
        self._thread.start()
        return self

    def url(self, path):
        return "http://%s:%d/%s" % (ADDRESS, self.port, path)

    def connections(self):
        with self._lock:
            return len(self._received)

    def request_lines(self):
        with self._lock:
            return [data.split(b"\r\n", 1)[0].decode("latin-1")
                    for data in self._received if data]

    def bytes_sent(self):
        with self._lock:
            return self._sent

    def _going(self):
        return not self._stop.is_set() and time.monotonic() < self._ends

    def _accept_all(self):
        try:
            while self._going():
                try:
                    connection, _ = self._listener.accept()
                except socket.timeout:
                    continue
                with self._lock:
                    self._received.append(b"")
                    index = len(self._received) - 1
                threading.Thread(target=self._play, args=(connection, index),
                                 daemon=True).start()
        finally:
            self._listener.close()

    def _play(self, connection, index):
        connection.settimeout(0.1)
        with connection:
            while self._going():
                if self.flood and b"\r\n\r\n" in self._received[index]:
                    self._send_flood(connection)
                    return
                try:
                    data = connection.recv(4096)
                except socket.timeout:
                    continue
                except OSError:
                    return
                if not data:
                    return
                with self._lock:
                    if len(self._received[index]) < MAX_KEPT_BYTES:
                        self._received[index] += data

    def _send_flood(self, connection):
        pending = FLOOD_HEAD
        while self._going():
            try:
                sent = connection.send(pending)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self._sent += sent
            pending = pending[sent:] or CHUNK

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start(flood=False):
    return StallingSource(flood).start()

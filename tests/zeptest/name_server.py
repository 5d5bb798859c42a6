"""A network namespace of the test's own whose only name server is a test one, for running a
program whose names must not resolve: the namespace's /etc/resolv.conf (through
/etc/netns/NAME/, which `ip netns exec` mounts over /etc) names 127.0.0.1 inside it, where this
module's listener answers "no such name" for every name under NXDOMAIN_SUFFIX and nothing at
all for any other. Needs root.

    with name_server.Namespace() as space:
        subprocess.run(space.command(["wine", "zepcheck.exe", ...]))

The namespace, its folder under /etc/netns and the listener are gone when the block ends,
within a bounded time; a listener that cannot start fails the fixture.

Run as a program (`python3 name_server.py PORT`), it is the listener itself.
"""

import os
import select
import shutil
import socket
import subprocess
import sys

NXDOMAIN_SUFFIX = ".nxdomain.zepcheck.test"
# A name that nothing answers for: the resolver waits, and tries again, until it gives up.
SILENT_NAME = "silent.zepcheck.test"
IP = "ip"
COMMAND_TIMEOUT = 10
START_TIMEOUT = 10
LISTENER_READY = b"listening\n"
# Resolver options as glibc's defaults, written out: 5 s a try, 2 tries.
RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n"


def _question_name(query):
    """The name asked for in a DNS query (RFC 1035 section 4.1.2), lowercased; "" if unreadable."""
    labels, at = [], 12
    while at < len(query):
        length = query[at]
        if length == 0 or length > 63:
            break
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels).lower()


def _no_such_name(query):
    """The answer "no such name" (RCODE 3) to query: its ID and question, no records."""
    question_end = 12
    while question_end < len(query) and query[question_end] != 0:
        question_end += 1 + query[question_end]
    question = query[12:question_end + 5]  # the name's last zero, QTYPE and QCLASS
    flags = 0x8183  # a response, recursion desired and available, NXDOMAIN
    return query[:2] + flags.to_bytes(2, "big") + b"\x00\x01\x00\x00\x00\x00\x00\x00" + question


def serve(port):
    """Answers NXDOMAIN under NXDOMAIN_SUFFIX and keeps quiet about every other name, until
    killed."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("127.0.0.1", port))
    sys.stdout.buffer.write(LISTENER_READY)
    sys.stdout.flush()
    while True:
        query, peer = listener.recvfrom(4096)
        if len(query) > 12 and _question_name(query).endswith(NXDOMAIN_SUFFIX):
            listener.sendto(_no_such_name(query), peer)


def _run(*arguments):
    subprocess.run([IP] + list(arguments), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT)


class Namespace:
    def __init__(self):
        self.name = "zepcheck-dns-%d" % os.getpid()
        self.config_dir = os.path.join("/etc/netns", self.name)
        self._listener = None

    def command(self, words):
        """words run inside the namespace."""
        return [IP, "netns", "exec", self.name] + list(words)

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *unused):
        self.close()

    def _start(self):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(os.path.join(self.config_dir, "resolv.conf"), "w") as conf:
            conf.write(RESOLV_CONF)
        _run("netns", "add", self.name)
        _run("-n", self.name, "link", "set", "lo", "up")
        self._listener = subprocess.Popen(
            self.command([sys.executable, os.path.abspath(__file__), "53"]),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        ready, _, _ = select.select([self._listener.stdout], [], [], START_TIMEOUT)
        # Once readable, a line or the listener's end: readline returns either way.
        line = self._listener.stdout.readline() if ready else b""
        if line != LISTENER_READY:
            raise RuntimeError("the test name server did not start within %d s: %r"
                               % (START_TIMEOUT, line))

    def close(self):
        if self._listener is not None:
            self._listener.kill()
            self._listener.wait(timeout=COMMAND_TIMEOUT)
            self._listener.stdout.close()
            self._listener = None
        subprocess.run([IP, "netns", "del", self.name], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=COMMAND_TIMEOUT)
        shutil.rmtree(self.config_dir, ignore_errors=True)


if __name__ == "__main__":
    serve(int(sys.argv[1]))

"""A web or mail server that misbehaves in one way (hostile_server.py names them), as a process
of the test on 127.0.0.1:

    with hostile.start("dribble") as server:
        server.url                # http://127.0.0.1:PORT (a mail one: imap://, pop3://, smtp://)
        server.requests()         # the request lines it has read, in order
"""

import sys

from .hostile_server import ADDRESS, MAIL_SCHEMES
from .process import ServerProcess, tail


class HostileServer(ServerProcess):
    name = "hostile"
    # Longer than any run against it, shorter than the default: it is cheap to start again.
    lifetime = 600

    def __init__(self, misbehaviour, directory=None):
        super().__init__(directory)
        self.misbehaviour = misbehaviour

    @property
    def url(self):
        """http://127.0.0.1:PORT, or imap://, pop3:// or smtp:// for a mail misbehaviour."""
        return "%s://%s:%d" % (MAIL_SCHEMES.get(self.misbehaviour, "http"), ADDRESS, self.port)

    def command(self, port):
        return [sys.executable, "-m", "zeptest.acceptors.hostile_server", str(port),
                self.misbehaviour]

    def ready(self, port):
        # Its own words, not just a listening port: another process may have taken the port.
        return ("listening on 127.0.0.1:%d (%s)" % (port, self.misbehaviour)) in tail(
            self._output)

    def requests(self):
        return [line[len("request: "):] for line in tail(self._output, 10000).splitlines()
                if line.startswith("request: ")]


def start(misbehaviour, directory=None):
    return HostileServer(misbehaviour, directory).start()

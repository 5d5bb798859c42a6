"""The part a script author writes: carries the tokens of a zephost host (zeptest.zephost)
between it and an NTLM-protected web server over HTTP, on one keep-alive connection.

    with Host() as host:
        verdict = staged_handshake(host, "127.0.0.1", port, "alice", "secret", "CORP")
        verdict.status, verdict.body     # 200, "CORP\\alice"
"""

import collections
import http.client

from zeptest.zephost import HostError, delivered

PATH_PREFIX = "/protected"
HTTP_TIMEOUT = 30.0

# server: what the handshake talked to (for a Server, its connections()).
Verdict = collections.namedtuple("Verdict", "status body steps server")


def sent_tokens(verdict):
    """The opening token and the answer of a handshake, as its commands delivered them."""
    tokens = [value for step in verdict.steps for _, value in step.deliveries]
    if len(tokens) != 2:
        raise AssertionError("a handshake delivers two tokens, not %r" % tokens)
    return tokens


class Server:
    """One keep-alive connection to the protected path, as a browser would hold it. With a
    target (an absolute URL), the connection is to a proxy that authenticates the client
    before it fetches the target: 407 and Proxy-Authenticate instead of 401 and
    WWW-Authenticate."""

    def __init__(self, host, port, target=None):
        self._connection = http.client.HTTPConnection(host, port, timeout=HTTP_TIMEOUT)
        self._path = target or PATH_PREFIX
        self.refused = 407 if target else 401
        self._credentials = "Proxy-Authorization" if target else "Authorization"
        self._offers = "Proxy-Authenticate" if target else "WWW-Authenticate"
        # The client port of the connection each request went out on: http.client opens a
        # new connection silently when the server closed the last one.
        self.client_ports = []

    def get(self, token=None):
        """One GET; returns the status, the NTLM offer ("" when there is none) and the body."""
        headers = {self._credentials: "NTLM " + token} if token else {}
        self._connection.request("GET", self._path, headers=headers)
        self.client_ports.append(self._connection.sock.getsockname()[1])
        response = self._connection.getresponse()
        body = response.read().decode("utf-8", "replace")
        # A server may offer several schemes, one header each (Apache: Negotiate, NTLM).
        offers = [o for o in response.headers.get_all(self._offers) or []
                  if o.split(" ", 1)[0].upper() == "NTLM"]
        return response.status, offers[0] if offers else "", body

    def challenge_for(self, negotiate):
        """Sends the opening token; returns the server's challenge (Base64 text)."""
        status, offer, _ = self.get()
        if status != self.refused or offer.strip() != "NTLM":
            raise HostError("the server does not offer NTLM: %d %r" % (status, offer))
        status, offer, _ = self.get(negotiate)
        scheme, _, challenge = offer.partition(" ")
        if status != self.refused or scheme != "NTLM" or not challenge:
            raise HostError("no challenge for the opening token: %d %r" % (status, offer))
        return challenge.strip()

    def verdict_for(self, answer):
        """Sends the answer to the challenge; returns the status and the body."""
        status, _, body = self.get(answer)
        return status, body

    def connections(self):
        return len(set(self.client_ports))

    def close(self):
        self._connection.close()


def finish(server, answer, steps):
    if not answer:
        return Verdict(None, "no answer was delivered", steps, server)
    status, body = server.verdict_for(answer)
    return Verdict(status, body, steps, server)


def staged_steps(host, server, identity=None, start=True, stop=True):
    """A whole staged handshake with a server (anything with challenge_for and verdict_for).
    identity: (user, password, domain), or None for the logged-on user."""
    steps = []
    if start:
        steps.append(host.run("ZEPAUTH_INIT", *(identity or ())))
    steps.append(host.run("ZEPAUTH_FIRSTTOKEN", "negotiate"))
    challenge = server.challenge_for(delivered(steps[-1], "negotiate"))
    steps.append(host.run("ZEPAUTH_SECONDTOKEN", challenge, "", "authenticate"))
    verdict = finish(server, delivered(steps[-1], "authenticate"), steps)
    if stop:
        steps.append(host.run("ZEPAUTH_SHUTDOWN"))
    return verdict


def single_steps(host, server):
    """A whole handshake with "ZEPAUTH_NTLMAUTH": the logged-on user's credentials."""
    steps = [host.run("ZEPAUTH_NTLMAUTH", "token")]
    challenge = server.challenge_for(delivered(steps[-1], "token"))
    steps.append(host.run("ZEPAUTH_NTLMAUTH", "token", "", "", "", challenge))
    return finish(server, delivered(steps[-1], "token"), steps)


def staged_handshake(host, address, port, user=None, password=None, domain=None,
                     start=True, stop=True, target=None):
    """A whole handshake with the staged commands over one connection to address:port
    (a proxy for target, when given). Without a user, the logged-on user's."""
    server = Server(address, port, target)
    try:
        identity = None if user is None else (user, password, domain)
        return staged_steps(host, server, identity, start, stop)
    finally:
        server.close()


def single_handshake(host, address, port, target=None):
    """A whole handshake with "ZEPAUTH_NTLMAUTH" over one connection to address:port."""
    server = Server(address, port, target)
    try:
        return single_steps(host, server)
    finally:
        server.close()

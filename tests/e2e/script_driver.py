#!/usr/bin/python3
"""The part a script author writes: drives zephost.exe with the real DLL under Wine as one
long-lived host process, one command per line, and carries the tokens between it and an
NTLM-protected web server over HTTP.

    with Host(dll) as host:
        verdict = staged_handshake(host, "127.0.0.1", port, "alice", "secret", "CORP")
        verdict.status, verdict.body     # 200, "CORP\\alice"
"""

import collections
import http.client
import os
import queue
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wine"))
from zephost import DLL, ZEPHOST, wine_environment  # noqa: E402  (the Wine tests' runner)

PATH_PREFIX = "/protected"

# A command through Wine and the security package takes a few tens of milliseconds; a
# command that has not answered in this long never will.
COMMAND_TIMEOUT = 60.0
HTTP_TIMEOUT = 30.0

Step = collections.namedtuple("Step", "command deliveries result")
# server: what the handshake talked to (for a Server, its connections()).
Verdict = collections.namedtuple("Verdict", "status body steps server")


# Script lines reach the DLL as bytes of the ANSI code page: 1252 in our prefixes.
SCRIPT_ENCODING = "cp1252"
# Wine hands the names and the password to Samba's ntlm_auth in the Unix character set of its
# locale (LC_CTYPE, or LC_ALL over it): under LANG=C, or a locale that is not installed, that
# is ASCII and every other letter arrives as "?". C.UTF-8 is installed on every Debian.
WINE_LOCALE = {"LC_ALL": "C.UTF-8"}


def quote(argument):
    if "\"" in argument or "\n" in argument:
        raise ValueError("a script argument cannot hold a double quote or a line end")
    return "\"%s\"" % argument


class HostError(Exception):
    pass


class Host:
    """zephost.exe under Wine, kept running; run() sends one command and reads its answer."""

    def __init__(self, dll=DLL, env=None):
        self._process = subprocess.Popen(
            ["wine", ZEPHOST, dll], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=wine_environment(dict(WINE_LOCALE, **(env or {}))))
        self._lines = queue.Queue()
        self._errors = []
        threading.Thread(target=self._read, args=(self._process.stdout, self._lines),
                         daemon=True).start()
        threading.Thread(target=self._drain, args=(self._process.stderr,), daemon=True).start()

    @staticmethod
    def _read(stream, lines):
        for raw in stream:
            lines.put(raw.decode("latin-1").rstrip("\r\n"))
        lines.put(None)

    def _drain(self, stream):
        for raw in stream:
            self._errors.append(raw.decode("latin-1"))

    def stderr(self):
        return "".join(self._errors)

    def run(self, command, *arguments):
        """Runs one command; returns its deliveries as (name, value) pairs and its result line."""
        line = " ".join([command] + [quote(a) for a in arguments])
        self._process.stdin.write((line + "\n").encode(SCRIPT_ENCODING))
        self._process.stdin.flush()
        deliveries = []
        while True:
            try:
                answer = self._lines.get(timeout=COMMAND_TIMEOUT)
            except queue.Empty:
                raise HostError("no answer to %s within %.0f s" % (command, COMMAND_TIMEOUT))
            if answer is None:
                raise HostError("zephost ended during %s: %s" % (command, self.stderr()))
            if answer.startswith("@"):
                return Step(command, deliveries, answer)
            name, _, value = answer.partition("=")
            deliveries.append((name, value))

    def close(self):
        if self._process.poll() is None:
            self._process.stdin.close()
            try:
                self._process.wait(timeout=COMMAND_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def delivered(step, name):
    values = [value for delivered_name, value in step.deliveries if delivered_name == name]
    if len(values) != 1:
        raise HostError("%s delivered %r, expected one value under %s"
                        % (step.command, step.deliveries, name))
    return values[0]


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

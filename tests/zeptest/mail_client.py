#!/usr/bin/python3
"""The mail side of a script: carries the module's tokens over IMAP AUTHENTICATE NTLM, POP3
AUTH NTLM or SMTP AUTH NTLM, one session per handshake, with the same two calls as the web
server of script_driver.py, so that staged_steps and single_steps drive it unchanged.

    session = Imap("127.0.0.1", server.imap_port, server.named_accounts)
    challenge = session.challenge_for(negotiate)    # the type 2 of the continuation line
    status, account = session.verdict_for(answer)   # ("OK", "ZEPTEST\\alice") or ("NO", line)

Each token goes on a line of its own. The server answers the mechanism's name with a first,
empty continuation ("+ ", "334 "), which is not a challenge; the type 2 comes in the second.
On acceptance the session asks the server's log whom it logged in (named: a callable that
returns the accounts named so far, as "user@domain"), since Dovecot's NTLM checker takes any
user name with the right password.
"""

import socket
import time

TIMEOUT = 30.0
# How long the server's log may take to name an accepted account.
LOG_TIMEOUT = 10.0
# The longest line a test accepts from a server.
LINE_LIMIT = 64 * 1024
SENDER = "script@zeptest.test"


class MailError(Exception):
    pass


def as_account(name):
    """Dovecot's "user@domain" as the "DOMAIN\\user" of the web servers' rows."""
    user, at, domain = name.rpartition("@")
    return "%s\\%s" % (domain, user) if at else name


class Session:
    """One connection to a mail server, opened by challenge_for and ended by close()."""

    accepted = None
    refused = None

    def __init__(self, host, port, named=None):
        self._address = (host, port)
        self._named = named
        self._socket = None
        self._reader = None
        self._named_before = 0
        self.challenge = None
        self.sent = []
        self.received = []

    # The lines of the dialogue.
    def send(self, line):
        self.sent.append(line)
        self._socket.sendall(line.encode("ascii") + b"\r\n")

    def read(self):
        raw = self._reader.readline(LINE_LIMIT + 1)
        if not raw.endswith(b"\n"):
            raise MailError("the server ended the line or the session: %r" % raw[-80:])
        line = raw.decode("latin-1").rstrip("\r\n")
        self.received.append(line)
        return line

    def open(self):
        self._named_before = len(self._named()) if self._named else 0
        self._socket = socket.create_connection(self._address, timeout=TIMEOUT)
        self._reader = self._socket.makefile("rb")
        self.greet()

    def named_account(self):
        """The account that the server's log names for this session's login."""
        deadline = time.monotonic() + LOG_TIMEOUT
        while time.monotonic() < deadline:
            names = self._named()
            if len(names) > self._named_before:
                return as_account(names[-1])
            time.sleep(0.05)
        raise MailError("the server's log names no account for the login")

    # The two calls of a handshake driver.
    def challenge_for(self, negotiate):
        """Offers NTLM, sends the opening token; returns the server's challenge."""
        self.open()
        if "NTLM" not in self.mechanisms():
            raise MailError("the server does not offer NTLM: %r" % self.received)
        self.start_authentication()
        if self.continuation() != "":
            raise MailError("the answer to the mechanism's name is not empty: %r"
                            % self.received[-1])
        self.send(negotiate)
        self.challenge = self.continuation()
        if not self.challenge:
            raise MailError("no challenge for the opening token: %r" % self.received[-1])
        return self.challenge

    def verdict_for(self, answer):
        """Sends the answer; returns the verdict's first word and, when accepted, the
        account that the server logged in (else the verdict's line)."""
        self.send(answer)
        status, line = self.verdict()
        if status != self.accepted:
            return status, line
        return status, self.named_account() if self._named else line

    def cancel(self):
        """Ends an exchange that has no answer to send ("*"); returns the server's first
        word."""
        self.send("*")
        return self.verdict()[0]

    def close(self):
        if self._socket is None:
            return
        try:
            self.end()
        except (OSError, MailError):
            pass
        finally:
            self._reader.close()
            self._socket.close()
            self._socket = None

    # What each protocol says.
    def greet(self):
        raise NotImplementedError

    def mechanisms(self):
        raise NotImplementedError

    def start_authentication(self):
        raise NotImplementedError

    def continuation(self):
        """The text of a continuation line; anything else is an error."""
        raise NotImplementedError

    def verdict(self):
        raise NotImplementedError

    def end(self):
        raise NotImplementedError


class Imap(Session):
    accepted = "OK"
    refused = "NO"

    def greet(self):
        if not self.read().startswith("* OK"):
            raise MailError("no IMAP greeting: %r" % self.received)

    def tagged(self, tag):
        """Reads up to the tagged answer; returns its status word and the whole line."""
        while True:
            line = self.read()
            if line.startswith(tag + " "):
                return line.split(" ")[1], line

    def mechanisms(self):
        self.send("A1 CAPABILITY")
        offered = []
        while True:
            line = self.read()
            if line.startswith("* CAPABILITY "):
                offered += [word[5:] for word in line.split() if word.upper().startswith("AUTH=")]
            elif line.startswith("A1 "):
                return offered

    def start_authentication(self):
        self.send("A2 AUTHENTICATE NTLM")

    def continuation(self):
        line = self.read()
        if not line.startswith("+"):
            raise MailError("not a continuation: %r" % line)
        return line[2:].strip()

    def verdict(self):
        return self.tagged("A2")

    def end(self):
        self.send("A3 LOGOUT")
        self.tagged("A3")


class Pop3(Session):
    accepted = "+OK"
    refused = "-ERR"

    def greet(self):
        if not self.read().startswith("+OK"):
            raise MailError("no POP3 greeting: %r" % self.received)

    def mechanisms(self):
        self.send("CAPA")
        if not self.read().startswith("+OK"):
            return []
        offered = []
        while True:
            line = self.read()
            if line == ".":
                return offered
            words = line.split()
            if words and words[0].upper() == "SASL":
                offered += words[1:]

    def start_authentication(self):
        self.send("AUTH NTLM")

    def continuation(self):
        line = self.read()
        if not line.startswith("+ ") and line != "+":
            raise MailError("not a continuation: %r" % line)
        return line[2:].strip()

    def verdict(self):
        line = self.read()
        return line.split(" ")[0], line

    def end(self):
        self.send("QUIT")
        self.read()


class Smtp(Session):
    accepted = "235"
    refused = "535"

    def reply(self):
        """Reads one reply, of one line or several ("250-", then "250 "); returns its code
        and its lines' texts."""
        texts = []
        while True:
            line = self.read()
            texts.append(line[4:])
            if line[3:4] != "-":
                return line[:3], texts

    def greet(self):
        if self.reply()[0] != "220":
            raise MailError("no SMTP greeting: %r" % self.received)

    def mechanisms(self):
        self.send("EHLO client.zeptest.test")
        code, texts = self.reply()
        offered = []
        for text in texts if code == "250" else []:
            words = text.split()
            if words and words[0].upper() == "AUTH":
                offered += words[1:]
        return offered

    def start_authentication(self):
        self.send("AUTH NTLM")

    def continuation(self):
        code, texts = self.reply()
        if code != "334":
            raise MailError("not a continuation: %r" % self.received[-1])
        return texts[-1].strip()

    def verdict(self):
        code, texts = self.reply()
        if code == self.accepted and self._named:
            # Postfix names the account when a message is begun; it is never completed.
            self.send("MAIL FROM:<%s>" % SENDER)
            self.reply()
        return code, "%s %s" % (code, texts[-1])

    def end(self):
        self.send("QUIT")
        self.reply()


PROTOCOLS = {"imap": Imap, "pop3": Pop3, "smtp": Smtp}

#!/usr/bin/python3
"""The demo: two NTLM handshakes through the real DLL under Wine against an independent
acceptor on 127.0.0.1, printed step by step. Exits non-zero unless both end in a 200."""

import base64
import secrets
import struct
import sys

from zeptest.acceptors import ntlm_acceptor
from zeptest.credential_cache import CredentialCache, logged_on_user
from zeptest.script_driver import Server
from zeptest.zephost import Host, delivered

MESSAGE_NAMES = {1: "negotiate (type 1)", 2: "challenge (type 2)", 3: "authenticate (type 3)"}


def describe(text):
    if not text:
        return "the empty value: no token"
    raw = base64.b64decode(text)
    kind = struct.unpack("<I", raw[8:12])[0] if raw[:8] == b"NTLMSSP\0" else None
    return "%s, %d bytes" % (MESSAGE_NAMES.get(kind, "not an NTLM message"), len(raw))


def show(command, text=None, name=None):
    line = "  %-50s" % command
    if name is not None:
        line += " -> %s: %s" % (name, describe(text))
    print(line, flush=True)


def handshake(port, opening, answering):
    """Runs opening(), carries its token to the server, and the server's challenge to
    answering(); each returns the token text that its command delivered."""
    server = Server("127.0.0.1", port)
    try:
        status, offer, _ = server.get()
        print("  %-50s -> %d, WWW-Authenticate: %s" % ("GET /protected", status, offer))
        token = opening()
        challenge = server.challenge_for(token)
        print("  %-50s -> 401 with a %s" % ("GET /protected, Authorization: NTLM <token>",
                                           describe(challenge)))
        answer = answering(challenge)
        if not answer:
            print("  the server's verdict: none, the command delivered no answer")
            return False
        status, _, body = server.get(answer)
        print("  %-50s -> %d %s" % ("GET /protected, Authorization: NTLM <answer>", status,
                                   body if status == 200 else ""))
        return status == 200
    finally:
        server.close()


def staged(host, port, user, password, domain):
    print("Staged handshake for %s\\%s (explicit account):" % (domain, user))
    host.run("ZEPAUTH_INIT", user, password, domain)
    show("ZEPAUTH_INIT %s <password> %s" % (user, domain))

    def opening():
        token = delivered(host.run("ZEPAUTH_FIRSTTOKEN", "negotiate"), "negotiate")
        show("ZEPAUTH_FIRSTTOKEN negotiate", token, "negotiate")
        return token

    def answering(challenge):
        token = delivered(host.run("ZEPAUTH_SECONDTOKEN", challenge, "", "authenticate"),
                          "authenticate")
        show("ZEPAUTH_SECONDTOKEN <challenge> \"\" authenticate", token, "authenticate")
        return token

    accepted = handshake(port, opening, answering)
    host.run("ZEPAUTH_SHUTDOWN")
    show("ZEPAUTH_SHUTDOWN")
    return accepted


def single(host, port):
    print("Single-command handshake for the logged-on user (%s):" % logged_on_user())

    def opening():
        token = delivered(host.run("ZEPAUTH_NTLMAUTH", "token"), "token")
        show("ZEPAUTH_NTLMAUTH token", token, "token")
        return token

    def answering(challenge):
        token = delivered(host.run("ZEPAUTH_NTLMAUTH", "token", "", "", "", challenge), "token")
        show("ZEPAUTH_NTLMAUTH token \"\" \"\" \"\" <challenge>", token, "token")
        return token

    return handshake(port, opening, answering)


def main():
    # Generated for this run only; never printed.
    demo_password = secrets.token_urlsafe(15)
    user_password = secrets.token_urlsafe(15)
    accounts = {("ZEPDEMO", "demo"): demo_password, (None, logged_on_user()): user_password}
    cache = CredentialCache(user_password)
    try:
        with ntlm_acceptor.start(accounts) as acceptor:
            print("NTLM acceptor (impacket) listening on %s" % acceptor.url)
            with Host() as host:
                results = [staged(host, acceptor.port, "demo", demo_password, "ZEPDEMO")]
            with Host(env=cache.environment()) as host:
                results.append(single(host, acceptor.port))
            for verdict in acceptor.verdicts_snapshot():
                print("server: %s %s\\%s (%s)" % ("ACCEPT" if verdict.ok else "REJECT",
                                                  verdict.domain, verdict.user, verdict.reason))
    finally:
        cache.remove()
    verdict = "200 for both handshakes" if all(results) else "a handshake failed"
    print("The server's verdict: %s" % verdict)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())

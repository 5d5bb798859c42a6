#!/usr/bin/python3
"""The interoperability matrix: every acceptor of the end-to-end tests, through both command
paths, under every platform mode's Wine prefix, printed as a table with each cell's verdict
and its median handshake time.

    interop.py [--rounds N] MODE=PREFIX ...     (scripts/demo --matrix makes the prefixes;
                                                 scripts/wine-env --prefixes lists them)

A cell passes when N handshakes in a row are accepted, the server naming the account, and
one more with a wrong secret (a wrong password; for ZEPAUTH_NTLMAUTH a stale credential
cache) is refused. The time is that of a whole handshake through the path, from its first
command to the server's verdict, on a fresh connection and a host already running; the
host's start and the first handshake, which loads the security library, are not counted.
Exits non-zero when any cell fails."""

import argparse
import collections
import secrets
import statistics
import sys
import time

from zeptest import wine
from zeptest.acceptors import apache, ntlm_acceptor, samba, squid
from zeptest.credential_cache import CredentialCache, logged_on_domain, logged_on_user
from zeptest.script_driver import Server, single_steps, staged_steps
from zeptest.zephost import Host, HostError

DOMAIN = "ZEPTEST"
USER = "alice"

# name, start(password of the account, password of the logged-on user) -> server,
# connect(server) -> a fresh connection, the answers that accept and that refuse, and whether
# the server checks only a password (Samba's helper, and Squid through it: both identities
# then share it)
Acceptor = collections.namedtuple("Acceptor", "name start connect accepted refused one_password")


def accounts(password, user_password):
    return {(DOMAIN, USER): password, (logged_on_domain(), logged_on_user()): user_password}


def http(server):
    return Server("127.0.0.1", server.port)


def proxy(server):
    return Server("127.0.0.1", server.port, target=server.target)


ACCEPTORS = [
    Acceptor("impacket", lambda pw, user_pw: ntlm_acceptor.start(accounts(pw, user_pw)), http,
             200, 401, False),
    Acceptor("Apache, gss-ntlmssp", lambda pw, user_pw: apache.start(accounts(pw, user_pw)),
             http, 200, 401, False),
    Acceptor("Squid, 407 proxy", lambda pw, _: squid.start(pw), proxy, 200, 407, True),
    Acceptor("Samba helper, squid-2.5-ntlmssp",
             lambda pw, _: samba.start(pw, samba.SQUID_PROTOCOL), samba.Exchange,
             "AF", "NA", True),
    Acceptor("Samba helper, gss-spnego",
             lambda pw, _: samba.start(pw, samba.SPNEGO_PROTOCOL), samba.Exchange,
             "AF", "NA", True),
]

Cell = collections.namedtuple("Cell", "acceptor path mode verdict median_ms")


# name, the account that the server names, the secret that it knows, handshake(secret) -> a
# run(host, connection) that uses that secret, host_env(secret) -> (the environment of a host
# whose handshakes use it, a callable that cleans up after the host)
Path = collections.namedtuple("Path", "name account secret handshake host_env")


def no_cache(_secret):
    return {}, lambda: None


def cached(secret):
    cache = CredentialCache(secret)
    return cache.environment(), cache.remove


def paths(password, user_password):
    return [
        Path("staged, explicit account", "%s\\%s" % (DOMAIN, USER), password,
             lambda secret: lambda host, server: staged_steps(host, server,
                                                              (USER, secret, DOMAIN)),
             no_cache),
        Path("ZEPAUTH_NTLMAUTH, logged-on user",
             "%s\\%s" % (logged_on_domain(), logged_on_user()), user_password,
             lambda _secret: single_steps, cached),
    ]


def timed_handshake(acceptor, server, host, run):
    connection = acceptor.connect(server)
    try:
        started = time.perf_counter()
        verdict = run(host, connection)
        return verdict, (time.perf_counter() - started) * 1000.0
    finally:
        connection.close()


def with_host(mode_env, path, secret, work):
    env, cleanup = path.host_env(secret)
    try:
        with Host(env=dict(mode_env, **env)) as host:
            return work(host)
    finally:
        cleanup()


def run_cell(acceptor, server, path, mode_env, rounds):
    """(verdict, median ms) of one acceptor, path and mode."""
    def accepted_rounds(host):
        run = path.handshake(path.secret)
        timed_handshake(acceptor, server, host, run)  # loads the security library
        results = [timed_handshake(acceptor, server, host, run) for _ in range(rounds)]
        good = [ms for verdict, ms in results if verdict.status == acceptor.accepted
                and verdict.body.lower() == path.account.lower()]
        return len(good), good

    def refused(host):
        verdict, _ = timed_handshake(acceptor, server, host, path.handshake(path.secret + "x"))
        return verdict.status

    try:
        count, times = with_host(mode_env, path, path.secret, accepted_rounds)
        wrong = with_host(mode_env, path, path.secret + "x", refused)
    except (HostError, OSError) as error:
        return "FAIL: %s" % str(error).splitlines()[0], None
    problems = []
    if count != rounds:
        problems.append("accepted %d/%d" % (count, rounds))
    if wrong != acceptor.refused:
        problems.append("wrong secret answered %s" % wrong)
    verdict = "pass" if not problems else "FAIL: " + ", ".join(problems)
    return verdict, statistics.median(times) if times else None


def matrix(prefixes, rounds, progress):
    cells = []
    for acceptor in ACCEPTORS:
        password = secrets.token_urlsafe(12)
        user_password = password if acceptor.one_password else secrets.token_urlsafe(12)
        server = acceptor.start(password, user_password)
        try:
            for path in paths(password, user_password):
                for mode, prefix in prefixes:
                    env = {"WINEPREFIX": prefix, "ZEPAUTH_WINE_MODE": mode}
                    verdict, median = run_cell(acceptor, server, path, env, rounds)
                    cells.append(Cell(acceptor.name, path.name, mode, verdict, median))
                    progress(cells[-1])
        finally:
            server.stop()
    return cells


def table(cells):
    """One line per acceptor and command path, one column per platform mode; each cell its
    verdict and median handshake time."""
    modes = list(dict.fromkeys(cell.mode for cell in cells))
    rows = {}
    for cell in cells:
        median = ", %.0f ms" % cell.median_ms if cell.median_ms is not None else ""
        rows.setdefault((cell.acceptor, cell.path), {})[cell.mode] = cell.verdict + median
    lines = ["| acceptor | command path | %s |" % " | ".join(modes),
             "|---|---|" + "---|" * len(modes)]
    for (acceptor, path), verdicts in rows.items():
        lines.append("| %s | %s | %s |" % (acceptor, path, " | ".join(
            verdicts.get(mode, "-") for mode in modes)))
    return "\n".join(lines)


def prefix_argument(text):
    mode, sep, prefix = text.partition("=")
    if not sep or mode not in wine.modes() or not prefix:
        raise argparse.ArgumentTypeError("expected MODE=PREFIX with MODE one of %s"
                                         % ", ".join(wine.modes()))
    return mode, prefix


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5,
                        help="accepted handshakes timed per cell (default %(default)s)")
    parser.add_argument("prefixes", nargs="+", type=prefix_argument, metavar="MODE=PREFIX")
    args = parser.parse_args(argv)
    if not 1 <= args.rounds <= 100:
        parser.error("--rounds takes 1 to 100")

    def progress(cell):
        print("interop: %s / %s / %s: %s" % (cell.acceptor, cell.path, cell.mode, cell.verdict),
              file=sys.stderr, flush=True)

    cells = matrix(args.prefixes, args.rounds, progress)
    print(table(cells))
    return 0 if all(cell.verdict == "pass" for cell in cells) else 1


if __name__ == "__main__":
    sys.exit(main())

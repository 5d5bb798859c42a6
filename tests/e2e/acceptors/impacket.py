"""Our own acceptor on impacket (../ntlm_acceptor.py), in this process, under the same API as
the other acceptors: start(accounts) -> an object with .port, .url, .stop(), usable with
`with`. Its .verdicts_snapshot() says why each type 3 was accepted or refused."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from ntlm_acceptor import start_acceptor  # noqa: E402


def start(accounts, **options):
    """accounts: {(domain, user): password}, domain None for any domain."""
    return start_acceptor(accounts, **options)

#!/usr/bin/python3
"""Writes the seed inputs of commands_fuzzer into fuzz/corpus/commands: a few whole
handshakes through each command path, and the ways a step or the heap can fail, in the input
format that commands_fuzzer.cpp reads:

  a platform byte (0-4 NT, 5 9x, 6 Win32s, 7 a failing version query, all mod 8), a missing
  export (0-8, else none), a table byte (low 3 bits: a missing table entry 0-4, 5-7 none;
  8: no interface table; 16: the library answers to security.dll only; 32: to secur32.dll
  only), then operations:
    0 COMMAND COUNT+2 ARG...  each ARG a length byte and that many bytes; 255 = a challenge
    3 STATUS SIZE(2) REPORT [BYTE]   queue a step
    4 SIZE(2)                 cbMaxToken
    5 WHICH STATUS            acquire (0), query (1) or complete (2) status
    6 MODE AT                 heap fault: fail nth (0), next (1), from (2), clear (3)
    7 PLATFORM                platform id or a failing version query
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "commands")

INIT, FIRST, SECOND, SHUTDOWN, NTLMAUTH = range(5)
OK, CONTINUE, COMPLETE, COMPLETE_AND_CONTINUE, INVALID_TOKEN, INVALID_HANDLE = range(6)
INTERNAL_ERROR, LOGON_DENIED, BUFFER_TOO_SMALL = 6, 7, 8
CHALLENGE = None
NOTHING_MISSING = bytes([0, 255, 5])


def command(which, *args, count=None):
    count = len(args) if count is None else count
    out = bytes([0, which, count + 2])
    for arg in args[:max(count, 0)]:
        if arg is CHALLENGE:
            out += bytes([255])
        else:
            out += bytes([len(arg)]) + arg.encode("latin-1")
    return out


def step(status, size, report=0, value=0):
    out = bytes([3, status]) + struct.pack("<H", size) + bytes([report])
    return out + (bytes([value]) if report % 4 == 1 else b"")


def max_token(size):
    return bytes([4]) + struct.pack("<H", size)


def heap(mode, at):
    return bytes([6, mode, at])


STAGED = (command(INIT, "alice", "s3cret", "CORP") + command(FIRST, "negotiate") +
          command(SECOND, CHALLENGE, "", "authenticate") + command(SHUTDOWN))

SEEDS = {
    "staged-explicit": NOTHING_MISSING + STAGED,
    "staged-default": NOTHING_MISSING + command(INIT) + command(FIRST, "negotiate") +
    command(SECOND, CHALLENGE, "", "authenticate") + command(SHUTDOWN),
    "ntlmauth": NOTHING_MISSING + command(NTLMAUTH, "token") +
    command(NTLMAUTH, "token", "", "", "", CHALLENGE),
    "failed-steps": NOTHING_MISSING + command(INIT, "alice", "pw", "CORP") +
    step(INTERNAL_ERROR, 0, 2) + command(FIRST, "t") + step(CONTINUE, 40) +
    step(INVALID_TOKEN, 0, 1, 200) + command(FIRST, "t") + command(SECOND, CHALLENGE, "", "t") +
    command(NTLMAUTH, "t") + step(INVALID_TOKEN, 0, 3) +
    command(NTLMAUTH, "t", "", "", "", CHALLENGE),
    "largest-tokens": NOTHING_MISSING + max_token(16384) + step(CONTINUE, 16384) +
    step(OK, 16384) + command(INIT) + command(FIRST, "a") + command(SECOND, CHALLENGE, "", "b") +
    step(CONTINUE, 16384) + step(OK, 0) + command(NTLMAUTH, "a") +
    command(NTLMAUTH, "a", "", "", "", CHALLENGE),
    "exhausted-heap": NOTHING_MISSING + heap(0, 2) + command(INIT, "alice", "pw", "CORP") +
    heap(1, 1) + command(FIRST, "a") + heap(2, 3) + command(SECOND, CHALLENGE, "", "b") +
    heap(3, 0) + command(NTLMAUTH, "a") + heap(0, 4) + command(NTLMAUTH, "a", "", "", "", "QUJD"),
    "completion-without-export": bytes([0, 5, 5]) + step(COMPLETE_AND_CONTINUE, 40) +
    step(COMPLETE, 100) + command(NTLMAUTH, "a") + command(NTLMAUTH, "a", "", "", "", CHALLENGE) +
    command(INIT) + step(COMPLETE_AND_CONTINUE, 40) + command(FIRST, "a"),
    "odd-counts": NOTHING_MISSING + command(INIT, "u", "p", "d", "x", "y", "z", "w") +
    command(FIRST, "a", "b", count=-2) + command(SECOND, CHALLENGE, "", "c", "d", count=4) +
    command(NTLMAUTH, count=0) + command(NTLMAUTH, "a", "b", "c", "d", CHALLENGE, "f", "g") +
    command(INIT, "only", count=1) + command(SHUTDOWN, "x", count=7),
    "nine-x-without-its-library": bytes([5, 255, 0x15]) + STAGED + command(NTLMAUTH, "a"),
    "no-library": bytes([6, 255, 5]) + STAGED + bytes([7, 0]) + command(NTLMAUTH, "a") +
    bytes([7, 6]) + command(NTLMAUTH, "a", "", "", "", CHALLENGE),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()

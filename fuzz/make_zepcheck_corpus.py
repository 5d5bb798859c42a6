#!/usr/bin/python3
"""Writes the seed inputs of zepcheck's fuzz targets:

  fuzz/corpus/ntlm_message: NTLM messages of each kind as a client and a server send them
    (negotiate, challenge with a target name and target information, authenticate with
    NTLMv2, NTLMv1 and anonymous answers, OEM names), each also as Base64 text, and a few
    that lie about their fields;
  fuzz/corpus/command_line: command lines as people type them, the arguments separated by
    NUL bytes, as command_line_fuzz.cpp splits them.
"""

import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

UNICODE, OEM, REQUEST_TARGET, NTLM = 0x1, 0x2, 0x4, 0x200
EXTENDED, TARGET_INFO, VERSION = 0x80000, 0x800000, 0x2000000
VERSION_BYTES = bytes([6, 1, 0xb1, 0x1d, 0, 0, 0, 15])


def utf16(text):
    return text.encode("utf-16-le")


def message(kind, header_size, fields, flags, flags_at, tail=b""):
    """fields: (offset of the security buffer, payload), laid out after the header."""
    header = bytearray(b"NTLMSSP\0" + struct.pack("<I", kind) + bytes(header_size - 12))
    struct.pack_into("<I", header, flags_at, flags)
    payload = bytearray()
    for at, data in fields:
        offset = header_size + len(tail) + len(payload)
        struct.pack_into("<HHI", header, at, len(data), len(data), offset)
        payload += data
    return bytes(header) + tail + bytes(payload)


def negotiate():
    flags = UNICODE | OEM | REQUEST_TARGET | NTLM | EXTENDED | VERSION | 0xe0000000
    return message(1, 32, [], flags, 12, VERSION_BYTES)


def target_info(domain, server):
    pairs = [(2, utf16(domain)), (1, utf16(server)), (4, utf16(domain.lower() + ".test")),
             (7, bytes(8))]
    return b"".join(struct.pack("<HH", t, len(v)) + v for t, v in pairs) + bytes(4)


def challenge(target, wide=True):
    flags = (UNICODE if wide else OEM) | REQUEST_TARGET | NTLM | TARGET_INFO | 0x10000
    name = utf16(target) if wide else target.encode("latin-1")
    info = target_info("ZEPTEST", "SERVER1")
    data = bytearray(message(2, 48, [(12, name), (40, info)], flags, 20, VERSION_BYTES))
    data[24:32] = b"\x01\x23\x45\x67\x89\xab\xcd\xef"  # the server challenge
    return bytes(data)


def authenticate(domain, user, workstation, nt_size, wide=True):
    flags = (UNICODE if wide else OEM) | NTLM | EXTENDED
    text = utf16 if wide else (lambda s: s.encode("latin-1"))
    fields = [(12, bytes(24)), (20, bytes(i % 256 for i in range(nt_size))),
              (28, text(domain)), (36, text(user)), (44, text(workstation)), (52, b"")]
    return message(3, 64, fields, flags, 60)


def ntlm_seeds():
    seeds = {
        "negotiate": negotiate(),
        "challenge": challenge("ZEPTEST"),
        "challenge-oem": challenge("ZEPTEST", wide=False),
        "challenge-escape-in-target": challenge("\x1b[2Jverdict: accepted\r\n"),
        "challenge-non-ascii-target": challenge("Z\u00e9P\u4e2d\U0001f600"),
        "authenticate-v2": authenticate("ZEPTEST", "alice", "WS1", 120),
        "authenticate-v1-oem": authenticate("ZEPTEST", "alice", "WS1", 24, wide=False),
        "authenticate-anonymous": authenticate("", "", "WS1", 0),
    }
    outside = bytearray(seeds["authenticate-v2"])
    struct.pack_into("<I", outside, 40, len(outside) - 2)
    seeds["authenticate-user-outside"] = bytes(outside)
    seeds["cut-short"] = seeds["authenticate-v2"][:40]
    for name in list(seeds):
        seeds[name + ".b64"] = base64.b64encode(seeds[name])
    seeds["base64-with-junk.b64"] = b"TlRMTVNTUAABAAAA!!==\r\n"
    return seeds


def command_line_seeds():
    lines = {
        "url-only": ["http://127.0.0.1:8080/protected"],
        "staged-verbose": ["--staged", "--verbose", "--timeout", "10", "http://[::1]:8080/x"],
        "domain-user": ["--user", "ZEPDEMO\\demo", "http://intranet/"],
        "user-and-domain": ["--user", "alice", "--domain=ZEPTEST", "--proxy",
                            "http://proxy.corp:3128/", "http://h:81/p?q=1#f"],
        "principal-name": ["--user=alice@example.test", "--timeout=3600", "--module",
                           "C:\\x\\zepauth.dll", "HTTP://Intranet:81?q=1"],
        "proxy-host-port": ["--proxy", "[::1]:3128", "http://10.0.0.1/a%20b"],
        "help": ["--help"],
        "injected-header": ["http://h:1/a\r\nX-Injected: 1"],
        "blank-in-path": ["--user", "alice", "http://host/path a"],
        "conflict": ["--user", "ZEPDEMO\\demo", "--domain", "CORP", "http://h/"],
        "bad-proxy": ["--proxy", "socks5://p:1080", "https://h/"],
    }
    return {name: b"\0".join(arg.encode("latin-1") for arg in args)
            for name, args in lines.items()}


def write(folder, seeds):
    out = os.path.join(HERE, "corpus", folder)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("ntlm_message", ntlm_seeds())
    write("command_line", command_line_seeds())

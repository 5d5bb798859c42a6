#!/usr/bin/python3
"""Prints the Base64 of an NTLM type 2 (challenge) message, as a server would
answer a type 1: a random 8-byte server challenge, the target name and a
target info block (NetBIOS/DNS names and a timestamp), so that the client
can build an NTLMv2 response from it.

Runs with Debian's /usr/bin/python3 because that is where python3-impacket
is installed.

  python3 -m zeptest.make_challenge [--flags HEX] [--domain NAME] [--server NAME]
                                    [--challenge 16HEXDIGITS]
"""

import argparse
import base64
import calendar
import os
import struct
import sys
import time

from impacket import ntlm

# What a stand-alone server typically answers to a Samba/Wine type 1.
DEFAULT_FLAGS = (
    ntlm.NTLMSSP_NEGOTIATE_UNICODE
    | ntlm.NTLMSSP_REQUEST_TARGET
    | ntlm.NTLMSSP_NEGOTIATE_NTLM
    | ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN
    | ntlm.NTLMSSP_TARGET_TYPE_SERVER
    | ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
    | ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO
    | ntlm.NTLMSSP_NEGOTIATE_VERSION
    | ntlm.NTLMSSP_NEGOTIATE_128
    | ntlm.NTLMSSP_NEGOTIATE_56
)

# Windows FILETIME of the Unix epoch (100 ns units since 1601).
FILETIME_UNIX_EPOCH = 116444736000000000

# Structure offsets: 8 signature + 4 type + 8 target name + 4 flags
# + 8 challenge + 8 reserved + 8 target info = 48, then 8 of version.
HEADER_LEN = 48
VERSION_LEN = 8


def build(flags, domain, server, challenge, timestamp=True):
    """timestamp: whether the target info carries the server's time (MsvAvTimestamp)."""
    unicode = bool(flags & ntlm.NTLMSSP_NEGOTIATE_UNICODE)
    target = domain.encode("utf-16le" if unicode else "ascii")

    # AV pair values are always UTF-16LE, whatever the negotiated charset.
    av = ntlm.AV_PAIRS()
    av[ntlm.NTLMSSP_AV_HOSTNAME] = server.encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DOMAINNAME] = domain.encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DNS_HOSTNAME] = server.lower().encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DNS_DOMAINNAME] = domain.lower().encode("utf-16le")
    if timestamp:
        av[ntlm.NTLMSSP_AV_TIME] = struct.pack(
            "<q", FILETIME_UNIX_EPOCH + calendar.timegm(time.gmtime()) * 10000000)
    info = av.getData()

    has_version = bool(flags & ntlm.NTLMSSP_NEGOTIATE_VERSION)
    payload = HEADER_LEN + (VERSION_LEN if has_version else 0)

    msg = ntlm.NTLMAuthChallenge()
    msg["flags"] = flags
    msg["challenge"] = challenge
    msg["domain_name"] = target
    msg["domain_len"] = msg["domain_max_len"] = len(target)
    msg["domain_offset"] = payload
    msg["TargetInfoFields"] = info
    msg["TargetInfoFields_len"] = msg["TargetInfoFields_max_len"] = len(info)
    msg["TargetInfoFields_offset"] = payload + len(target)
    if has_version:
        # Windows 10.0 build 19041, NTLM revision 15.
        msg["Version"] = struct.pack("<BBH3xB", 10, 0, 19041, 15)
        msg["VersionLen"] = VERSION_LEN
    else:
        msg["Version"] = b""
        msg["VersionLen"] = 0
    return msg.getData()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--flags", type=lambda s: int(s, 16), default=DEFAULT_FLAGS,
                   help="negotiate flags in hex (default %(default)#010x)")
    p.add_argument("--domain", default="ZEPTEST",
                   help="target (domain) name, default %(default)s")
    p.add_argument("--server", default="ZEPSRV",
                   help="server NetBIOS name, default %(default)s")
    p.add_argument("--challenge", type=bytes.fromhex, default=None,
                   help="server challenge as 16 hex digits (default random)")
    args = p.parse_args(argv)
    challenge = args.challenge if args.challenge is not None else os.urandom(8)
    if len(challenge) != 8:
        p.error("--challenge must be 8 bytes")
    if not 0 <= args.flags <= 0xFFFFFFFF:
        p.error("--flags must fit in 32 bits")
    data = build(args.flags, args.domain, args.server, challenge)
    print(base64.b64encode(data).decode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

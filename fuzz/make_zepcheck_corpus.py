#!/usr/bin/python3
"""Writes the seed inputs of zepcheck's fuzz targets:

  fuzz/corpus/ntlm_message: NTLM messages of each kind as a client and a server send them
    (negotiate, challenge with a target name and target information, authenticate with
    NTLMv2, NTLMv1 and anonymous answers, OEM names), each also as Base64 text, and a few
    that lie about their fields;
  fuzz/corpus/command_line: command lines as people type them, the arguments separated by
    NUL bytes, as command_line_fuzz.cpp splits them;
  fuzz/corpus/mail_dialogue: whole IMAP, POP3 and SMTP dialogues as mail_dialogue_fuzz.cpp
    reads them (a protocol byte, the slices, the server's bytes with a 0xfe pause wherever the
    server waits for zepcheck's next line): accepted and refused handshakes, STARTTLS,
    untagged lines that wait, answers sent ahead of their command, lines that are not the
    protocol's and replies past the caps;
  fuzz/corpus/server_flight: a server's first TLS flights as server_flight_fuzz.cpp reads them
    (the bytes alone): TLS 1.2 with and without a request for a client certificate, TLS 1.3,
    alerts whole, in pairs and cut across records, headers that TLS never sends, plain text.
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


PAUSE = b"\xfe"
IMAP, POP3, SMTP = 0, 1, 2
SECURE = 3  # added to a protocol: TLS from the first byte


def dialogue(protocol, turns, slices=(7,)):
    """One input: the server's answer to each line zepcheck sends, in turn, the first one the
    greeting."""
    return bytes([protocol, len(slices) - 1]) + bytes(s - 1 for s in slices) + PAUSE.join(turns)


def mail_seeds():
    chal = base64.b64encode(challenge("ZEPTEST"))
    imap_caps = [b"* OK ready\r\n", b"* CAPABILITY IMAP4rev1 AUTH=NTLM\r\nA1 OK done\r\n"]
    pop3_caps = [b"+OK ready\r\n", b"+OK\r\nUSER\r\nSASL PLAIN NTLM\r\n.\r\n"]
    smtp_caps = [b"220-mail.test ESMTP\r\n220 hi\r\n",
                 b"250-mail.test\r\n250-AUTH PLAIN NTLM\r\n250 8BITMIME\r\n"]
    imap = imap_caps + [b"+ \r\n", b"+ " + chal + b"\r\n"]
    pop3 = pop3_caps + [b"+\r\n", b"+ " + chal + b"\r\n"]
    smtp = smtp_caps + [b"334 \r\n", b"334 " + chal + b"\r\n"]
    seeds = {
        "imap-accepted": dialogue(IMAP, imap + [b"* CAPABILITY IMAP4rev1\r\nA2 OK Logged in\r\n",
                                               b"* BYE\r\nA3 OK done\r\n"]),
        "imap-refused": dialogue(IMAP, imap + [b"A2 NO [AUTHENTICATIONFAILED] no\r\n",
                                              b"A3 OK done\r\n"], (1, 3, 200)),
        "imaps-accepted": dialogue(IMAP + SECURE, imap + [b"A2 OK Logged in\r\n"]),
        "imap-starttls": dialogue(IMAP, [b"* OK ready\r\n",
                                         b"* CAPABILITY STARTTLS\r\nA1 OK\r\n",
                                         b"S1 OK go\r\n"] + imap[1:] + [b"A2 OK yes\r\n"]),
        "imap-untagged-waiting": dialogue(IMAP, imap_caps[:1] + [
            imap_caps[1] + b"* OK [ALERT] hi\r\n", b"* 1 EXISTS\r\n+ \r\n* 2 EX",
            b"ISTS\r\n+ " + chal + b"\r\n* OK still", b" here\r\nA2 OK Logged in\r\n"]),
        "imap-early-success": dialogue(IMAP, imap_caps[:1] + [
            imap_caps[1] + b"+ \r\n+ " + chal + b"\r\nA2 OK Logged in\r\n"]),
        "imap-success-with-challenge": dialogue(IMAP, imap[:3] + [
            imap[3] + b"* OK x\r\nA2 OK Logged in\r\n"]),
        "imap-other-tag": dialogue(IMAP, imap + [b"A1 OK Logged in\r\n", b"A3 OK\r\n"]),
        "imap-endless-capability": dialogue(IMAP, imap_caps[:1] + [b"* X\r\n" * 520], (255,)),
        "pop3-accepted": dialogue(POP3, pop3 + [b"+OK Logged in.\r\n", b"+OK bye\r\n"]),
        "pop3s-refused": dialogue(POP3 + SECURE, pop3 + [b"-ERR [AUTH] failed\r\n"]),
        "pop3-stls": dialogue(POP3, [b"+OK ready\r\n", b"+OK\r\nSTLS\r\nSASL NTLM\r\n.\r\n",
                                     b"+OK go\r\n"] + pop3[1:] + [b"+OK in\r\n"]),
        "pop3-early-success": dialogue(POP3, pop3_caps[:1] + [
            pop3_caps[1] + b"+\r\n+ " + chal + b"\r\n+OK Logged in.\r\n"]),
        "pop3-okay": dialogue(POP3, pop3 + [b"+OKAY\r\n", b"+OK bye\r\n"]),
        "pop3-endless-capa": dialogue(POP3, pop3_caps[:1] + [b"+OK\r\n" + b"X\r\n" * 520],
                                      (255,)),
        "smtp-accepted": dialogue(SMTP, smtp + [b"235 2.7.0 Authentication successful\r\n",
                                               b"221 2.0.0 Bye\r\n"]),
        "smtp-multiline-success": dialogue(SMTP, smtp + [b"235-2.7.0 fine\r\n235 2.7.0 ok\r\n"]),
        "smtps-refused": dialogue(SMTP + SECURE, smtp + [b"535 5.7.8 failed\r\n"], (2, 9)),
        "smtp-starttls": dialogue(SMTP, [b"220 hi\r\n", b"250-mail\r\n250 STARTTLS\r\n",
                                         b"220 go\r\n"] + smtp[1:] + [b"235 ok\r\n"]),
        "smtp-2350": dialogue(SMTP, smtp + [b"2350 not a reply\r\n", b"221 Bye\r\n"]),
        "smtp-mixed-codes": dialogue(SMTP, smtp + [b"535-5.7.8 no\r\n235 2.7.0 yes\r\n"]),
        "smtp-early-success": dialogue(SMTP, smtp_caps[:1] + [
            smtp_caps[1] + b"334 \r\n334 " + chal + b"\r\n235 2.7.0 ok\r\n"]),
        "smtp-success-with-challenge": dialogue(SMTP, smtp[:3] + [
            smtp[3] + b"235 2.7.0 ok\r\n"]),
        "smtp-endless-ehlo": dialogue(SMTP, smtp_caps[:1] + [b"250-X\r\n" * 520], (255,)),
    }
    return seeds


def tls_record(kind, body, minor=3):
    return bytes([kind, 3, minor]) + struct.pack(">H", len(body)) + body


def handshake_message(kind, body):
    return bytes([kind]) + struct.pack(">I", len(body))[1:] + body


def server_flight_seeds():
    hello = handshake_message(2, bytes(70))
    certificate = handshake_message(11, b"\x0d" * 600)
    request = handshake_message(13, b"\x01\x01\x00\x04\x04\x01\x05\x01\x00\x00")
    done = handshake_message(14, b"")
    return {
        "tls12-asks-for-a-certificate": tls_record(22, hello + certificate + request + done),
        "tls12-plain": tls_record(22, hello + certificate + done),
        "request-across-records": tls_record(22, hello + request[:2]) +
        tls_record(22, request[2:] + done),
        "tls13-encrypted": tls_record(22, hello) + tls_record(20, b"\x01") +
        tls_record(23, bytes(200)),
        "protocol-version-alert": tls_record(21, b"\x02\x46"),
        "warning-then-fatal": tls_record(21, b"\x01\x00\x02\x28"),
        "warnings-in-two-records": tls_record(21, b"\x01\x02\x01\x02") +
        tls_record(21, b"\x01\x28"),
        "alert-across-records": tls_record(21, b"\x01") + tls_record(21, b"\x28\x02\x28"),
        "empty-record": tls_record(22, b""),
        "version-3-5": tls_record(22, hello, 5),
        "too-long": b"\x16\x03\x03\xff\xff",
        "http-answer": b"HTTP/1.1 400 Bad Request\r\n\r\n",
        "imap-greeting": b"* OK IMAP4rev1 ready\r\n",
    }


def write(folder, seeds):
    out = os.path.join(HERE, "corpus", folder)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("ntlm_message", ntlm_seeds())
    write("command_line", command_line_seeds())
    write("mail_dialogue", mail_seeds())
    write("server_flight", server_flight_seeds())

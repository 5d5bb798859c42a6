#!/usr/bin/python3
"""What the authenticate message (type 3) made through the DLL carries, decoded field by field
here against the negotiate and challenge messages of its handshake: challenges of real
acceptors (Samba's helper, Apache with gss-ntlmssp, impacket), and one without a time stamp.

The facts pinned: the answer is NTLMv2 and proves the password; its flags are those of the
negotiate message that the challenge also set, and the DLL asks for no context features (no
signing, no sealing); the server's target info is copied unchanged, the client adding only
MsvAvSingleHost and MsvAvChannelBindings, with empty (all-zero) channel bindings; the message
integrity code is filled in, and correct, but never announced in MsvAvFlags; the client's
time stamp is the server's MsvAvTimestamp when there is one, the client's clock otherwise."""

import base64
import os
import secrets
import struct
import sys
import time
import unittest

from impacket import ntlm

from zeptest import make_challenge
from zeptest.acceptors import apache, ntlm_acceptor, samba
from zeptest.credential_cache import CredentialCache, logged_on_domain, logged_on_user
from zeptest.script_driver import Server, single_steps, staged_steps
from zeptest.zephost import Host

DOMAIN = "ZEPTEST"
USER = "carol"

AV_EOL, AV_FLAGS, AV_TIMESTAMP, AV_SINGLE_HOST, AV_CHANNEL_BINDINGS = 0, 6, 7, 8, 10
MIC_PRESENT = 0x2
# Type 3: fixed fields up to the flags, the version, then the MIC, then the payload.
MIC_OFFSET, PAYLOAD_OFFSET = 72, 88
BLOB_FIXED = 28
FILETIME_UNIX_EPOCH = 116444736000000000
NO_TIMESTAMP = "a challenge without a time stamp"

# What the DLL's negotiate message asks for, and what it does not: no context features, so
# no signing or sealing, and nothing of the older kinds of answer.
ASKED = (ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_REQUEST_TARGET
         | ntlm.NTLMSSP_NEGOTIATE_NTLM | ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN
         | ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY | ntlm.NTLMSSP_NEGOTIATE_VERSION
         | ntlm.NTLMSSP_NEGOTIATE_128 | ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH)
NOT_ASKED = (ntlm.NTLMSSP_NEGOTIATE_SIGN | ntlm.NTLMSSP_NEGOTIATE_SEAL
             | ntlm.NTLMSSP_NEGOTIATE_DATAGRAM | ntlm.NTLMSSP_NEGOTIATE_LM_KEY
             | ntlm.NTLMSSP_NEGOTIATE_IDENTIFY | ntlm.NTLMSSP_NEGOTIATE_56)


def field(message, offset):
    """A (length, allocated, offset) field of an NTLM message -> its bytes, bounds-checked."""
    length, _, start = struct.unpack_from("<HHI", message, offset)
    if start + length > len(message):
        raise AssertionError("field at %d points past the message" % offset)
    return message[start:start + length]


def av_pairs(data):
    """An AV pair list -> [(id, value)] up to and without its MsvAvEOL, which must be there."""
    pairs, at = [], 0
    while at + 4 <= len(data):
        kind, length = struct.unpack_from("<HH", data, at)
        if kind == AV_EOL:
            return pairs
        pairs.append((kind, data[at + 4:at + 4 + length]))
        at += 4 + length
    raise AssertionError("AV pairs without MsvAvEOL")


class Handshake:
    """The three messages of one handshake, and what the type 3 holds."""

    def __init__(self, negotiate, challenge, authenticate):
        self.negotiate, self.challenge, self.authenticate = negotiate, challenge, authenticate
        self.negotiate_flags = struct.unpack_from("<I", negotiate, 12)[0]
        self.challenge_flags = struct.unpack_from("<I", challenge, 20)[0]
        self.server_challenge = challenge[24:32]
        self.target_info = av_pairs(field(challenge, 40))
        self.flags = struct.unpack_from("<I", authenticate, 60)[0]
        self.lm = field(authenticate, 12)
        self.nt = field(authenticate, 20)
        self.domain = field(authenticate, 28).decode("utf-16le")
        self.user = field(authenticate, 36).decode("utf-16le")
        self.session_key = field(authenticate, 52)
        self.blob = self.nt[16:]
        self.client_info = av_pairs(self.blob[BLOB_FIXED:])
        self.timestamp = struct.unpack_from("<Q", self.blob, 8)[0]
        self.mic = authenticate[MIC_OFFSET:PAYLOAD_OFFSET]

    def payload_start(self):
        return min(struct.unpack_from("<I", self.authenticate, at)[0]
                   for at in (16, 24, 32, 40, 48, 56))


class Recorder:
    """Stands between the handshake and its server and keeps the three messages."""

    def __init__(self, server):
        self.server = server

    def challenge_for(self, negotiate):
        self.negotiate = negotiate
        self.challenge = self.server.challenge_for(negotiate)
        return self.challenge

    def verdict_for(self, answer):
        self.answer = answer
        return self.server.verdict_for(answer)

    def handshake(self):
        return Handshake(*(base64.b64decode(t)
                           for t in (self.negotiate, self.challenge, self.answer)))


class NoTimestamp:
    """A challenge with no MsvAvTimestamp in its target info, and no verdict."""

    def challenge_for(self, negotiate):
        raw = make_challenge.build(make_challenge.DEFAULT_FLAGS, DOMAIN, "NOCLOCK",
                                   os.urandom(8), timestamp=False)
        return base64.b64encode(raw).decode("ascii")

    def verdict_for(self, answer):
        return None, ""

    def close(self):
        pass


class AuthenticateMessageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        cls.handshakes = []
        accounts = {(DOMAIN, USER): cls.password}
        with Host() as host:
            with samba.start(cls.password) as helper:
                cls.record("Samba's helper", host, samba.Exchange(helper))
            with apache.start(accounts) as server:
                cls.record("Apache", host, Server("127.0.0.1", server.port))
            with ntlm_acceptor.start(accounts) as server:
                cls.record("impacket", host, Server("127.0.0.1", server.port))
            cls.record(NO_TIMESTAMP, host, NoTimestamp())
        # The other command path, for the logged-on user through the credential cache.
        cache = CredentialCache(cls.password)
        try:
            with Host(env=cache.environment()) as host, samba.start(cls.password) as helper:
                recorder = Recorder(samba.Exchange(helper))
                single_steps(host, recorder)
                cls.handshakes.append(("ZEPAUTH_NTLMAUTH, Samba's helper", recorder.handshake(),
                                       (logged_on_user(), logged_on_domain())))
        finally:
            cache.remove()

    @classmethod
    def record(cls, name, host, server):
        recorder = Recorder(server)
        try:
            staged_steps(host, recorder, (USER, cls.password, DOMAIN))
        finally:
            server.close()
        cls.handshakes.append(("staged, " + name, recorder.handshake(), (USER, DOMAIN)))

    def each(self):
        for name, handshake, (user, domain) in self.handshakes:
            with self.subTest(name):
                yield handshake, user, domain

    def test_the_answer_is_ntlmv2_and_proves_the_password(self):
        for handshake, user, domain in self.each():
            self.assertEqual((handshake.user, handshake.domain.upper()), (user, domain.upper()))
            self.assertGreater(len(handshake.nt), 24 + BLOB_FIXED)
            self.assertEqual(handshake.blob[:8], b"\x01\x01" + bytes(6))
            key = ntlm.NTOWFv2(handshake.user, self.password, handshake.domain)
            proof = ntlm.hmac_md5(key, handshake.server_challenge + handshake.blob)
            self.assertEqual(handshake.nt[:16], proof)
            # With NTLMv2 the LM answer is left as 24 zero bytes.
            self.assertEqual(handshake.lm, bytes(24))

    def test_the_flags_are_the_negotiated_ones_with_no_context_features(self):
        for handshake, _, _ in self.each():
            self.assertEqual(handshake.negotiate_flags & ASKED, ASKED,
                             "%#010x" % handshake.negotiate_flags)
            self.assertEqual(handshake.negotiate_flags & NOT_ASKED, 0,
                             "%#010x" % handshake.negotiate_flags)
            self.assertEqual(handshake.flags,
                             handshake.negotiate_flags & handshake.challenge_flags,
                             "%#010x" % handshake.flags)

    def test_the_servers_target_info_is_copied_and_the_channel_bindings_are_empty(self):
        for handshake, _, _ in self.each():
            copied = handshake.client_info[:len(handshake.target_info)]
            self.assertEqual(copied, handshake.target_info)
            added = handshake.client_info[len(handshake.target_info):]
            self.assertEqual([kind for kind, _ in added], [AV_SINGLE_HOST, AV_CHANNEL_BINDINGS])
            self.assertEqual(dict(added)[AV_CHANNEL_BINDINGS], bytes(16))

    def test_the_mic_is_filled_in_but_not_announced(self):
        for handshake, _, _ in self.each():
            self.assertEqual(handshake.payload_start(), PAYLOAD_OFFSET)
            flags = dict(handshake.client_info).get(AV_FLAGS, bytes(4))
            self.assertFalse(struct.unpack("<I", flags)[0] & MIC_PRESENT)
            key = ntlm.NTOWFv2(handshake.user, self.password, handshake.domain)
            exported = ntlm.hmac_md5(key, handshake.nt[:16])
            if handshake.flags & ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH:
                exported = ntlm.generateEncryptedSessionKey(exported, handshake.session_key)
            zeroed = (handshake.authenticate[:MIC_OFFSET] + bytes(16)
                      + handshake.authenticate[PAYLOAD_OFFSET:])
            expected = ntlm.hmac_md5(exported, handshake.negotiate + handshake.challenge + zeroed)
            self.assertEqual(handshake.mic, expected)

    def test_the_client_time_stamp_is_the_servers_when_it_sends_one(self):
        for name, handshake, _ in self.handshakes:
            with self.subTest(name):
                server = dict(handshake.target_info).get(AV_TIMESTAMP)
                # Every acceptor here sends one; only the made-up challenge has none.
                self.assertEqual(server is None, name.endswith(NO_TIMESTAMP), name)
                if server is not None:
                    self.assertEqual(struct.pack("<Q", handshake.timestamp), server)
                else:
                    now = FILETIME_UNIX_EPOCH + int(time.time() * 10000000)
                    self.assertLess(abs(handshake.timestamp - now), 120 * 10000000)


if __name__ == "__main__":
    unittest.main()

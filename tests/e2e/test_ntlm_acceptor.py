#!/usr/bin/python3
"""Tests of the NTLM acceptor, driven by impacket's client-side functions
over one keep-alive http.client connection per handshake.

Run from this folder:  PYTHONPATH=.. /usr/bin/python3 -m unittest -v test_ntlm_acceptor
"""

import base64
import calendar
import http.client
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

try:
    from impacket import ntlm
except ImportError:
    # python3 on PATH may be another interpreter (pyenv, venv); impacket is
    # Debian's, installed for /usr/bin/python3 only.
    if (__name__ == "__main__" and os.path.exists("/usr/bin/python3")
            and os.path.realpath(sys.executable)
            != os.path.realpath("/usr/bin/python3")):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

from zeptest.acceptors import ntlm_acceptor  # noqa: E402  (after the interpreter check)

# The acceptor's command line: python3 -m with the package on PYTHONPATH, as ctest runs it.
SCRIPT = ["-m", "zeptest.acceptors.ntlm_acceptor"]
TIMEOUT = 5.0
# Servers started by a test go away on their own even if tearDown never runs.
LIFETIME = 60.0

ACCOUNTS = {
    ("CORP", "alice"): "Alice-Pa55",
    (None, "bob"): "bob secret",
    ("*", "dave"): "dave:colon",
    ("CORP", "carol"): "carol-corp",
    (None, "carol"): "carol-any",
    ("CORP", "eve"): "\u20acuro-\u00fcml\u00e4ut",  # euro sign: not Latin-1
    ("CORP", "frank"): "a-password-of-more-than-14",
}


def b64(data):
    return base64.b64encode(data).decode("ascii")


class Connection:
    """One TCP connection; a silent reconnect would lose the NTLM state and
    make a handshake pass or fail for the wrong reason, so none is allowed."""

    def __init__(self, port):
        self.http = http.client.HTTPConnection("127.0.0.1", port,
                                               timeout=TIMEOUT)
        self.http.connect()
        self.http.auto_open = 0

    def request(self, authorization=None, path="/protected", method="GET",
                body=None):
        headers = {}
        if authorization is not None:
            headers["Authorization"] = authorization
        self.http.request(method, path, body=body, headers=headers)
        response = self.http.getresponse()
        data = response.read()
        return (response.status,
                response.msg.get_all("WWW-Authenticate") or [], data)

    def close(self):
        self.http.close()


def type1(use_ntlmv2=True, signing=False, flags_off=0, flags_on=0):
    msg = ntlm.getNTLMSSPType1("WORKSTATION", "", signing,
                               use_ntlmv2=use_ntlmv2)
    msg["flags"] = (msg["flags"] & ~flags_off) | flags_on
    if msg["flags"] & ntlm.NTLMSSP_NEGOTIATE_VERSION:
        msg["os_version"] = ntlm.VERSION().getData()
    return msg


def negotiate(test, conn, t1):
    status, www, _ = conn.request("NTLM " + b64(t1.getData()))
    test.assertEqual(status, 401)
    test.assertEqual(len(www), 1)
    test.assertTrue(www[0].startswith("NTLM "), www)
    return base64.b64decode(www[0][5:])


def type3(t1, t2, user, password, domain, use_ntlmv2=True):
    if password.isascii():
        t3, _ = ntlm.getNTLMSSPType3(t1, t2, user, password, domain,
                                     use_ntlmv2=use_ntlmv2)
    else:
        # impacket's type 3 builder computes an LM hash from the password
        # first and fails on characters outside Latin-1; with the NT hash
        # given instead it skips that.
        t3, _ = ntlm.getNTLMSSPType3(t1, t2, user, "", domain,
                                     nthash=ntlm.compute_nthash(password),
                                     use_ntlmv2=use_ntlmv2)
    return t3


def make_lm_only(t3, challenge):
    t3["ntlm"] = b""
    return t3


def lm_from_null_hash(t3, challenge):
    # What a client that knows no password could answer for an account
    # without LM hash, were the server to use an all-zero one.
    t3["ntlm"] = b""
    t3["lanman"] = ntlm.get_ntlmv1_response(
        b"\x00" * 16, ntlm.NTLMAuthChallenge(challenge)["challenge"])
    return t3


class AcceptorCase(unittest.TestCase):
    allow_ntlmv1 = False
    options = {}

    def setUp(self):
        self.acceptor = ntlm_acceptor.start(
            ACCOUNTS, allow_ntlmv1=self.allow_ntlmv1, lifetime=LIFETIME,
            **self.options)
        self.connections = []

    def tearDown(self):
        for conn in self.connections:
            conn.close()
        self.acceptor.stop()

    def connect(self):
        conn = Connection(self.acceptor.port)
        self.connections.append(conn)
        return conn

    def handshake(self, user, password, domain, use_ntlmv2=True, conn=None,
                  flags_off=0, flags_on=0, signing=False, tweak=None):
        """Negotiate + authenticate on one connection; returns
        (status, WWW-Authenticate values, body, raw type 3)."""
        conn = conn or self.connect()
        t1 = type1(use_ntlmv2, signing, flags_off, flags_on)
        t2 = negotiate(self, conn, t1)
        t3 = type3(t1, t2, user, password, domain, use_ntlmv2)
        if tweak is not None:
            t3 = tweak(t3, t2)
        raw = t3.getData()
        status, www, body = conn.request("NTLM " + b64(raw))
        return status, www, body, raw

    def last_verdict(self):
        self.assertTrue(self.acceptor.verdicts, "no verdict was logged")
        return self.acceptor.verdicts[-1]

    def assert_accepted(self, result, domain, user, reason):
        status, www, body, _ = result
        self.assertEqual((status, body.decode("utf-8")),
                         (200, "%s\\%s" % (domain, user)))
        self.assertEqual(www, [])
        self.assertEqual(self.last_verdict(),
                         ntlm_acceptor.Verdict(user, domain, True, reason))

    def assert_rejected(self, result, reason):
        status, www, body, _ = result
        self.assertEqual(status, 401, body)
        # A refusal restarts the handshake, as IIS does.
        self.assertEqual(www, ["NTLM"])
        verdict = self.last_verdict()
        self.assertFalse(verdict.ok)
        self.assertEqual(verdict.reason, reason)
        return verdict


class NtlmV2Test(AcceptorCase):

    def test_no_authorization_asks_for_ntlm(self):
        conn = self.connect()
        status, www, _ = conn.request()
        self.assertEqual((status, www), (401, ["NTLM"]))
        self.assertEqual(self.acceptor.verdicts, [])

    def test_right_password_is_accepted_as_named_in_the_message(self):
        # (user sent, domain sent, password, extra handshake options)
        cases = [
            ("alice", "CORP", "Alice-Pa55", {}),
            # Names match without case; the proof uses them as sent.
            ("ALICE", "corp", "Alice-Pa55", {}),
            ("alice", "CORP", "Alice-Pa55", {"signing": True}),
            ("eve", "CORP", ACCOUNTS[("CORP", "eve")], {}),
            # Any-domain accounts, None and "*".
            ("bob", "SOMEWHERE", "bob secret", {}),
            ("Bob", "", "bob secret", {}),
            ("dave", "ELSEWHERE", "dave:colon", {}),
            # An exact-domain account wins over an any-domain one...
            ("carol", "CORP", "carol-corp", {}),
            # ...and the any-domain one serves the other domains.
            ("carol", "OTHER", "carol-any", {}),
        ]
        for user, domain, password, options in cases:
            with self.subTest(user=user, domain=domain, **options):
                result = self.handshake(user, password, domain, **options)
                self.assert_accepted(result, domain, user, "ntlmv2")

    def test_wrong_answers_are_refused(self):
        # (user, domain, password, reason)
        cases = [
            ("alice", "CORP", "alice-pa55", "bad-response:ntlmv2"),
            ("alice", "CORP", "", "bad-response:ntlmv2"),
            ("alice", "OTHER", "Alice-Pa55", "unknown-user"),
            ("mallory", "CORP", "Alice-Pa55", "unknown-user"),
            ("carol", "CORP", "carol-any", "bad-response:ntlmv2"),
            ("bob", "CORP", "Alice-Pa55", "bad-response:ntlmv2"),
        ]
        for user, domain, password, reason in cases:
            with self.subTest(user=user, domain=domain, password=password):
                result = self.handshake(user, password, domain)
                verdict = self.assert_rejected(result, reason)
                self.assertEqual((verdict.user, verdict.domain),
                                 (user, domain))

    def test_the_same_connection_can_try_again(self):
        conn = self.connect()
        self.assert_rejected(
            self.handshake("alice", "wrong", "CORP", conn=conn),
            "bad-response:ntlmv2")
        self.assert_accepted(
            self.handshake("alice", "Alice-Pa55", "CORP", conn=conn),
            "CORP", "alice", "ntlmv2")

    def test_anonymous_is_refused(self):
        result = self.handshake("", "", "")
        self.assert_rejected(result, "anonymous-refused")

    def test_ntlmv1_answers_are_refused_by_default(self):
        # (kind, handshake options): impacket asks for extended session
        # security unless told otherwise, which gives an NTLM2 session
        # response; without it a plain NTLMv1 one.
        cases = [
            ("ntlm2-session", {}),
            ("ntlmv1", {"flags_off":
                        ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY}),
            ("lm", {"flags_off":
                    ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY,
                    "tweak": make_lm_only}),
        ]
        for kind, options in cases:
            with self.subTest(kind=kind):
                result = self.handshake("alice", "Alice-Pa55", "CORP",
                                        use_ntlmv2=False, **options)
                self.assert_rejected(result, kind + "-refused")

    def test_replayed_authenticate_is_refused(self):
        accepted = self.handshake("alice", "Alice-Pa55", "CORP")
        self.assert_accepted(accepted, "CORP", "alice", "ntlmv2")
        replay = "NTLM " + b64(accepted[3])

        # Again on the same connection: its challenge was used up.
        conn = self.connections[-1]
        status, www, _ = conn.request(replay)
        self.assert_rejected((status, www, b"", None), "no-negotiate")

        # On a new connection, against its own fresh challenge.
        conn = self.connect()
        negotiate(self, conn, type1())
        status, www, _ = conn.request(replay)
        verdict = self.assert_rejected((status, www, b"", None),
                                       "bad-response:ntlmv2")
        self.assertEqual((verdict.user, verdict.domain), ("alice", "CORP"))

        # On a new connection that never negotiated.
        conn = self.connect()
        status, www, _ = conn.request(replay)
        self.assert_rejected((status, www, b"", None), "no-negotiate")

    def test_challenge_is_bound_to_its_connection(self):
        # Negotiate on one connection, answer that challenge on another.
        first, second = self.connect(), self.connect()
        t1 = type1()
        t2 = negotiate(self, first, t1)
        negotiate(self, second, type1())
        raw = type3(t1, t2, "alice", "Alice-Pa55", "CORP").getData()
        status, www, _ = second.request("NTLM " + b64(raw))
        self.assert_rejected((status, www, b"", None), "bad-response:ntlmv2")
        # The first connection still holds its own challenge.
        status, _, body = first.request("NTLM " + b64(raw))
        self.assertEqual((status, body), (200, b"CORP\\alice"))

    def test_oem_strings_follow_the_authenticate_flags(self):
        oem = {"flags_off": ntlm.NTLMSSP_NEGOTIATE_UNICODE,
               "flags_on": ntlm.NTLM_NEGOTIATE_OEM}

        def to_oem(t3, challenge):
            # impacket always writes UTF-16; an OEM client writes bytes.
            t3["user_name"] = b"alice"
            t3["domain_name"] = b"CORP"
            t3["host_name"] = b"WORKSTATION"
            return t3

        def to_oem_after_unicode(t3, challenge):
            t3["flags"] = ((t3["flags"] & ~ntlm.NTLMSSP_NEGOTIATE_UNICODE)
                           | ntlm.NTLM_NEGOTIATE_OEM)
            return to_oem(t3, challenge)

        self.assertFalse(type1(**oem)["flags"]
                         & ntlm.NTLMSSP_NEGOTIATE_UNICODE)
        self.assert_accepted(
            self.handshake("alice", "Alice-Pa55", "CORP", tweak=to_oem,
                           **oem),
            "CORP", "alice", "ntlmv2")
        # UTF-16 strings under OEM flags read as other names.
        verdict = self.assert_rejected(
            self.handshake("alice", "Alice-Pa55", "CORP", **oem),
            "unknown-user")
        self.assertEqual(verdict.user, "a\x00l\x00i\x00c\x00e\x00")
        # The type 3's own flags count, not what the challenge offered.
        self.assert_accepted(
            self.handshake("alice", "Alice-Pa55", "CORP",
                           tweak=to_oem_after_unicode),
            "CORP", "alice", "ntlmv2")

    def test_other_paths_and_methods(self):
        conn = self.connect()
        status, www, _ = conn.request(path="/elsewhere")
        self.assertEqual((status, www), (404, []))
        # A POST with a body all along the handshake, on one connection.
        t1 = type1()
        status, www, _ = conn.request("NTLM " + b64(t1.getData()),
                                      method="POST", body=b"x" * 1000)
        self.assertEqual(status, 401)
        t3 = type3(t1, base64.b64decode(www[0][5:]), "alice", "Alice-Pa55",
                   "CORP")
        status, _, body = conn.request("NTLM " + b64(t3.getData()),
                                       method="POST", body=b"y" * 5000)
        self.assertEqual((status, body), (200, b"CORP\\alice"))

    def test_authentication_lasts_one_request_by_default(self):
        conn = self.connect()
        self.assert_accepted(
            self.handshake("alice", "Alice-Pa55", "CORP", conn=conn),
            "CORP", "alice", "ntlmv2")
        status, www, _ = conn.request()
        self.assertEqual((status, www), (401, ["NTLM"]))


class PersistentAuthTest(AcceptorCase):
    options = {"persist_auth": True}

    def test_connection_stays_authenticated_until_it_negotiates_again(self):
        conn = self.connect()
        self.assert_accepted(
            self.handshake("alice", "Alice-Pa55", "CORP", conn=conn),
            "CORP", "alice", "ntlmv2")
        for _ in range(2):
            self.assertEqual(conn.request()[::2], (200, b"CORP\\alice"))
        # Another connection is not authenticated.
        self.assertEqual(self.connect().request()[0], 401)
        # A new handshake replaces the identity; a failed one removes it.
        self.assert_rejected(
            self.handshake("alice", "nope", "CORP", conn=conn),
            "bad-response:ntlmv2")
        self.assertEqual(conn.request()[0], 401)


class NtlmV1AllowedTest(AcceptorCase):
    allow_ntlmv1 = True

    CASES = [
        ("ntlm2-session", {}),
        ("ntlmv1", {"flags_off":
                    ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY}),
        ("lm", {"flags_off": ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY,
                "tweak": make_lm_only}),
    ]

    def test_right_password_is_accepted(self):
        for kind, options in self.CASES:
            for user, domain, password in [("alice", "CORP", "Alice-Pa55"),
                                           ("bob", "ANY", "bob secret")]:
                with self.subTest(kind=kind, user=user):
                    result = self.handshake(user, password, domain,
                                            use_ntlmv2=False, **options)
                    self.assert_accepted(result, domain, user, kind)

    def test_wrong_password_is_refused(self):
        for kind, options in self.CASES:
            with self.subTest(kind=kind):
                result = self.handshake("alice", "Alice-Pa56", "CORP",
                                        use_ntlmv2=False, **options)
                self.assert_rejected(result, "bad-response:" + kind)

    def test_passwords_without_lm_hash(self):
        # Past 14 characters or outside Latin-1 there is no LM hash to
        # check against, but the NT answer still works.
        for user in ("eve", "frank"):
            password = ACCOUNTS[("CORP", user)]
            with self.subTest(user=user):
                no_ess = {"flags_off":
                          ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY}
                self.assert_accepted(
                    self.handshake(user, password, "CORP", use_ntlmv2=False,
                                   **no_ess),
                    "CORP", user, "ntlmv1")
                tweaks = [lm_from_null_hash]
                if password.isascii():
                    tweaks.append(make_lm_only)
                for tweak in tweaks:
                    self.assert_rejected(
                        self.handshake(user, password, "CORP",
                                       use_ntlmv2=False, tweak=tweak,
                                       **no_ess),
                        "bad-response:lm")

    def test_ntlmv2_still_accepted(self):
        self.assert_accepted(self.handshake("alice", "Alice-Pa55", "CORP"),
                             "CORP", "alice", "ntlmv2")

    def test_replayed_ntlmv1_answer_is_refused(self):
        accepted = self.handshake("alice", "Alice-Pa55", "CORP",
                                  use_ntlmv2=False)
        self.assert_accepted(accepted, "CORP", "alice", "ntlm2-session")
        conn = self.connect()
        negotiate(self, conn, type1(use_ntlmv2=False))
        status, www, _ = conn.request("NTLM " + b64(accepted[3]))
        self.assert_rejected((status, www, b"", None),
                             "bad-response:ntlm2-session")


class ChallengeTest(AcceptorCase):
    options = {"netbios_domain": "ZDOM", "netbios_computer": "ZHOST",
               "dns_domain": "zdom.example", "dns_computer": "zhost.zdom.example"}

    def test_challenge_carries_target_info(self):
        conn = self.connect()
        challenge = ntlm.NTLMAuthChallenge(negotiate(self, conn, type1()))
        self.assertTrue(challenge["flags"] & ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO)
        av = ntlm.AV_PAIRS(challenge["TargetInfoFields"])
        expected = {
            ntlm.NTLMSSP_AV_DOMAINNAME: "ZDOM",
            ntlm.NTLMSSP_AV_HOSTNAME: "ZHOST",
            ntlm.NTLMSSP_AV_DNS_DOMAINNAME: "zdom.example",
            ntlm.NTLMSSP_AV_DNS_HOSTNAME: "zhost.zdom.example",
        }
        for av_id, name in expected.items():
            with self.subTest(av_id=av_id):
                self.assertIsNotNone(av[av_id])
                self.assertEqual(av[av_id][1].decode("utf-16le"), name)
        self.assertEqual(av[ntlm.NTLMSSP_AV_TIME][0], 8)
        filetime = struct.unpack("<q", av[ntlm.NTLMSSP_AV_TIME][1])[0]
        now = (ntlm_acceptor.FILETIME_UNIX_EPOCH
               + calendar.timegm(time.gmtime()) * 10000000)
        self.assertLess(abs(filetime - now), 300 * 10000000)
        # The block ends with the end-of-list pair.
        self.assertEqual(challenge["TargetInfoFields"][-4:], b"\x00" * 4)
        self.assertEqual(challenge["domain_name"], "ZDOM".encode("utf-16le"))

    def test_each_negotiate_gets_a_fresh_challenge(self):
        first, second = self.connect(), self.connect()
        challenges = [
            ntlm.NTLMAuthChallenge(negotiate(self, conn, type1()))["challenge"]
            for conn in (first, first, second)
        ]
        for c in challenges:
            self.assertEqual(len(c), 8)
        self.assertEqual(len(set(challenges)), 3, challenges)
        self.assertEqual(
            [n.server_challenge for n in self.acceptor.negotiations],
            challenges)

    def test_flags_answer_the_negotiate(self):
        U = ntlm.NTLMSSP_NEGOTIATE_UNICODE
        OEM = ntlm.NTLM_NEGOTIATE_OEM
        ESS = ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
        SIGN = ntlm.NTLMSSP_NEGOTIATE_SIGN
        SEAL = ntlm.NTLMSSP_NEGOTIATE_SEAL
        KEYX = ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH
        K128 = ntlm.NTLMSSP_NEGOTIATE_128
        LMKEY = ntlm.NTLMSSP_NEGOTIATE_LM_KEY
        VER = ntlm.NTLMSSP_NEGOTIATE_VERSION
        ALWAYS = (ntlm.NTLMSSP_NEGOTIATE_NTLM
                  | ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO
                  | ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN)
        # (name, type1 options, flags that must be set, flags that must not)
        cases = [
            ("impacket-v2", {}, U | ESS, OEM | SIGN | K128 | LMKEY | VER),
            ("impacket-v1", {"use_ntlmv2": False}, U | ESS, OEM),
            ("oem", {"flags_off": U, "flags_on": OEM}, OEM | ESS, U),
            ("neither-charset", {"flags_off": U}, OEM, U),
            ("no-ess", {"flags_off": ESS}, U, ESS),
            ("lm-key-and-ess", {"flags_on": LMKEY}, ESS, LMKEY),
            ("lm-key-alone", {"flags_off": ESS, "flags_on": LMKEY}, 0,
             LMKEY | ESS),
            ("signing", {"signing": True}, SIGN | SEAL | KEYX | K128, LMKEY),
            ("version", {"flags_on": VER}, VER, 0),
        ]
        for name, options, must, must_not in cases:
            with self.subTest(name):
                raw = negotiate(self, self.connect(), type1(**options))
                challenge = ntlm.NTLMAuthChallenge(raw)
                flags = challenge["flags"]
                self.assertEqual(flags & (ALWAYS | must), ALWAYS | must,
                                 hex(flags))
                self.assertEqual(flags & must_not, 0, hex(flags))
                encoding = "utf-16le" if flags & U else "ascii"
                self.assertEqual(challenge["domain_name"],
                                 "ZDOM".encode(encoding))
                av = ntlm.AV_PAIRS(challenge["TargetInfoFields"])
                self.assertEqual(av[ntlm.NTLMSSP_AV_HOSTNAME][1],
                                 "ZHOST".encode("utf-16le"))
                self.assertEqual(len(challenge["Version"]),
                                 8 if flags & VER else 0)

    def test_base64_without_padding_is_read(self):
        token = b64(type1().getData())
        self.assertTrue(token.endswith("="), token)
        status, www, _ = self.connect().request("NTLM " + token.rstrip("="))
        self.assertEqual(status, 401)
        self.assertTrue(www[0].startswith("NTLM "), www)
        self.assertEqual(self.acceptor.verdicts, [])

    def test_shortest_negotiate_gets_a_challenge(self):
        # Flags only, without the domain and workstation fields.
        raw = (b"NTLMSSP\x00" + struct.pack("<II", 1,
               ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_NEGOTIATE_NTLM))
        status, www, _ = self.connect().request("NTLM " + b64(raw))
        self.assertEqual(status, 401)
        challenge = ntlm.NTLMAuthChallenge(base64.b64decode(www[0][5:]))
        self.assertTrue(challenge["flags"] & ntlm.NTLMSSP_NEGOTIATE_UNICODE)


def patch_u32(data, offset, value):
    return data[:offset] + struct.pack("<I", value) + data[offset + 4:]


def patch_u16(data, offset, value):
    return data[:offset] + struct.pack("<H", value) + data[offset + 2:]


# Offsets inside the authenticate message's fixed header.
NT_LEN, NT_OFFSET, USER_LEN = 20, 24, 36


class MalformedTest(AcceptorCase):

    def valid_type3(self, conn):
        t1 = type1()
        t2 = negotiate(self, conn, t1)
        return type3(t1, t2, "alice", "Alice-Pa55", "CORP")

    def test_garbage_is_refused_and_the_connection_goes_on(self):
        def header(raw):
            return "NTLM " + b64(raw)

        def t3_bytes(conn):
            return self.valid_type3(conn).getData()

        def short_ntlmv2(conn):
            t3 = self.valid_type3(conn)
            t3["ntlm"] = t3["ntlm"][:30]
            return header(t3.getData())

        def bad_blob(conn):
            t3 = self.valid_type3(conn)
            t3["ntlm"] = t3["ntlm"][:16] + b"\x02\x02" + t3["ntlm"][18:]
            return header(t3.getData())

        def type2_from_client(conn):
            return header(negotiate(self, conn, type1()))

        # (name, conn -> Authorization value, reason)
        cases = [
            ("not-base64", lambda c: "NTLM %%%not*base64", "malformed:base64"),
            ("not-ntlmssp", lambda c: header(b"hello, world"),
             "malformed:signature"),
            ("basic", lambda c: "Basic " + b64(b"alice:Alice-Pa55"),
             "malformed:scheme"),
            ("short-negotiate", lambda c: header(b"NTLMSSP\x00\x01\x00\x00\x00"),
             "malformed:negotiate-short"),
            ("type2", type2_from_client, "malformed:message-type"),
            ("short-authenticate", lambda c: header(t3_bytes(c)[:40]),
             "malformed:authenticate-short"),
            ("nt-past-end",
             lambda c: header(patch_u32(t3_bytes(c), NT_OFFSET, 0xFFFF00)),
             "malformed:ntlm-bounds"),
            ("odd-unicode-user",
             lambda c: header(patch_u16(t3_bytes(c), USER_LEN, 9)),
             "malformed:user-encoding"),
            ("nt-between-v1-and-v2", short_ntlmv2, "malformed:ntlmv2-short"),
            ("blob-version", bad_blob, "malformed:ntlmv2-blob"),
            ("nt-odd-length",
             lambda c: header(patch_u16(t3_bytes(c), NT_LEN, 7)),
             "malformed:response-length"),
        ]
        conn = self.connect()
        for name, make, reason in cases:
            with self.subTest(name):
                status, www, _ = conn.request(make(conn))
                self.assert_rejected((status, www, b"", None), reason)
                # A challenge does not survive a broken message either.
                self.assertEqual(self.last_verdict().user, None)
        # Still serving, on the very same connection.
        self.assert_accepted(
            self.handshake("alice", "Alice-Pa55", "CORP", conn=conn),
            "CORP", "alice", "ntlmv2")

    def test_mutated_authenticate_never_breaks_the_server(self):
        rng = random.Random(20240601)
        conn = self.connect()
        statuses = set()
        for _ in range(150):
            raw = bytearray(self.valid_type3(conn).getData())
            for _ in range(rng.randint(1, 4)):
                raw[rng.randrange(len(raw))] = rng.randrange(256)
            if rng.random() < 0.3:
                raw = raw[:rng.randrange(len(raw))]
            status, _, _ = conn.request("NTLM " + b64(bytes(raw)))
            statuses.add(status)
        self.assertLessEqual(statuses, {200, 401})
        self.assertIn(401, statuses)
        self.assert_accepted(
            self.handshake("alice", "Alice-Pa55", "CORP", conn=conn),
            "CORP", "alice", "ntlmv2")


class AccountsTest(unittest.TestCase):

    def test_accounts_file_lines(self):
        text = ("# comment\n"
                "CORP\\alice:pa:ss\n"
                "bob:\n"
                "*\\dave:d\\x\n"
                "\n")
        self.assertEqual(ntlm_acceptor.parse_accounts_text(text), {
            ("CORP", "alice"): "pa:ss",
            (None, "bob"): "",
            (None, "dave"): "d\\x",
        })

    def test_bad_lines_are_named_by_number_only(self):
        for text in ["no-colon-secret\n", "CORP\\:secret\n",
                     "a:secret\na:secret\n", ":secret\n"]:
            with self.subTest(text=text):
                with self.assertRaises(ValueError) as raised:
                    ntlm_acceptor.parse_accounts_text(text)
                self.assertNotIn("secret", str(raised.exception))
                self.assertRegex(str(raised.exception), r"^line \d+:")

    def test_lookup(self):
        accounts = ntlm_acceptor.Accounts(ACCOUNTS)
        cases = [
            ("corp", "ALICE", "Alice-Pa55"),
            ("OTHER", "alice", None),
            ("", "bob", "bob secret"),
            ("Corp", "Carol", "carol-corp"),
            ("X", "carol", "carol-any"),
            ("X", "nobody", None),
        ]
        for domain, user, password in cases:
            with self.subTest(domain=domain, user=user):
                self.assertEqual(accounts.password_for(domain, user), password)

    def test_accounts_that_differ_only_in_case_are_refused(self):
        for mapping in [{("CORP", "a"): "1", ("corp", "A"): "2"},
                        {(None, "a"): "1", ("*", "a"): "2"}]:
            with self.subTest(mapping=mapping):
                with self.assertRaises(ValueError):
                    ntlm_acceptor.Accounts(mapping)


class VerdictLineTest(unittest.TestCase):

    def test_format(self):
        cases = [
            (ntlm_acceptor.Verdict("alice", "CORP", True, "ntlmv2"),
             ("127.0.0.1", 4242),
             'ntlm_acceptor: ACCEPT domain="CORP" user="alice" reason=ntlmv2 '
             'peer=127.0.0.1:4242'),
            (ntlm_acceptor.Verdict(None, None, False, "malformed:base64"), None,
             "ntlm_acceptor: REJECT domain=null user=null "
             "reason=malformed:base64"),
            (ntlm_acceptor.Verdict("a\nb\u20ac", "", False, "unknown-user"),
             None,
             'ntlm_acceptor: REJECT domain="" user="a\\nb\\u20ac" '
             'reason=unknown-user'),
        ]
        for verdict, peer, line in cases:
            with self.subTest(line=line):
                self.assertEqual(ntlm_acceptor.format_verdict(verdict, peer),
                                 line)


VERDICT_LINE = re.compile(
    r'^ntlm_acceptor: (ACCEPT|REJECT) domain=("[^"]*"|null) '
    r'user=("[^"]*"|null) reason=\S+ peer=127\.0\.0\.1:\d+$')


class CommandLineTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.accounts = os.path.join(self.dir.name, "accounts")
        self.port_file = os.path.join(self.dir.name, "port")
        with open(self.accounts, "w") as f:
            f.write("CORP\\alice:Cli-Pa55:word\nbob:bob-Secret\n")
        os.chmod(self.accounts, 0o600)

    def tearDown(self):
        self.dir.cleanup()

    def run_script(self, *args, timeout=20):
        return subprocess.run(
            [sys.executable] + SCRIPT + ["--accounts-file", self.accounts] +
            list(args), capture_output=True, text=True, timeout=timeout)

    def assert_no_password(self, *outputs):
        for out in outputs:
            for secret in ("Cli-Pa55", "bob-Secret"):
                self.assertNotIn(secret, out)

    def test_refuses_accounts_file_others_can_read(self):
        for mode in (0o644, 0o640, 0o604, 0o660):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.accounts, mode)
                done = self.run_script("--port-file", self.port_file)
                self.assertEqual(done.returncode, 2)
                self.assertIn("chmod 600", done.stderr)
                self.assertFalse(os.path.exists(self.port_file))
                self.assert_no_password(done.stdout, done.stderr)

    def test_serves_and_logs_verdicts(self):
        proc = subprocess.Popen(
            [sys.executable] + SCRIPT + ["--accounts-file", self.accounts,
             "--port-file", self.port_file, "--lifetime", "30"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(self.port_file):
                self.assertIsNone(proc.poll(), "server exited early")
                self.assertLess(time.monotonic(), deadline, "no port file")
                time.sleep(0.05)
            with open(self.port_file) as f:
                port = int(f.read())

            results = []
            for user, password, domain in [("alice", "Cli-Pa55:word", "CORP"),
                                           ("bob", "bob-Secret", "ANY"),
                                           ("alice", "Cli-Pa55:wore", "CORP")]:
                conn = Connection(port)
                t1 = type1()
                t2 = negotiate(self, conn, t1)
                t3 = type3(t1, t2, user, password, domain)
                status, _, body = conn.request("NTLM " + b64(t3.getData()))
                conn.close()
                results.append((status, body))
            self.assertEqual(results, [(200, b"CORP\\alice"),
                                       (200, b"ANY\\bob"), (401, b"access denied\n")])
            # Also refused without a preceding negotiate.
            conn = Connection(port)
            self.assertEqual(conn.request("NTLM " + b64(t3.getData()))[0], 401)
            conn.close()
        finally:
            proc.terminate()
            out, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(out, "")
        verdicts = [line for line in err.splitlines()
                    if VERDICT_LINE.match(line)]
        self.assertEqual(len(verdicts), 4, err)
        self.assertIn(' ACCEPT domain="CORP" user="alice" reason=ntlmv2 ',
                      verdicts[0])
        self.assertIn(' ACCEPT domain="ANY" user="bob" reason=ntlmv2 ',
                      verdicts[1])
        self.assertIn(' REJECT domain="CORP" user="alice" '
                      'reason=bad-response:ntlmv2 ', verdicts[2])
        self.assertIn(' REJECT domain="CORP" user="alice" '
                      'reason=no-negotiate ', verdicts[3])
        self.assert_no_password(out, err)

    def test_stops_by_itself_and_prints_port_without_port_file(self):
        started = time.monotonic()
        done = self.run_script("--lifetime", "1", timeout=15)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertLess(time.monotonic() - started, 10)
        port = int(done.stdout.strip())
        self.assertTrue(0 < port < 65536)
        self.assertIn("listening on 127.0.0.1:%d" % port, done.stderr)
        self.assertIn("stopped", done.stderr)


class LifetimeTest(unittest.TestCase):

    def test_server_stops_by_itself(self):
        acceptor = ntlm_acceptor.start(ACCOUNTS, lifetime=0.5)
        conn = None
        try:
            conn = Connection(acceptor.port)
            self.assertEqual(conn.request()[0], 401)
            self.assertTrue(acceptor.wait(5))
            # Open connections are dropped, new ones refused.
            with self.assertRaises((OSError, http.client.HTTPException)):
                conn.request()
            with self.assertRaises(OSError):
                Connection(acceptor.port)
        finally:
            if conn is not None:
                conn.close()
            acceptor.stop()
        self.assertEqual(acceptor.url,
                         "http://127.0.0.1:%d/protected" % acceptor.port)


if __name__ == "__main__":
    unittest.main()

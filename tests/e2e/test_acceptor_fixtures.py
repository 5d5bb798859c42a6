#!/usr/bin/python3
"""The acceptor fixtures themselves, without Wine: every server listens when start() returns
and is gone, with its whole process group, port and directory, when stop() returns; a server
that cannot start raises with its log; a port taken by another process between our probe and
the server's bind is replaced; and a server left behind ends by itself. The test domain's
namespaces keep what runs in them off the machine and end with their first process. The TLS
servers present the test CA's certificates as made, Squid tunnels an authenticated CONNECT to
Apache over TLS, and the channel-binding acceptor takes only the binding of its own
certificate. The mail servers check what the tests rely on: Dovecot's checker takes any user
name with the right password and its log names that user, and Cyrus SASL checks the password
itself."""

import base64
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import time
import unittest
from unittest import mock

from impacket import ntlm

from zeptest import build, mail_client
from zeptest.acceptors import (apache, certificates, channel_binding, dovecot, hostile, postfix,
                               process, samba, squid)
from zeptest.acceptors.ntlm_acceptor import EMPTY_BINDING, MSV_AV_CHANNEL_BINDINGS
from zeptest.acceptors.process import ServerError, ServerProcess, listening
from zeptest.domain import controller as domain
from zeptest.domain import namespace


def group_alive(pid):
    try:
        os.killpg(pid, 0)
        return True
    except ProcessLookupError:
        return False


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Never(ServerProcess):
    """Runs, but never listens."""
    name = "never"

    def command(self, port):
        return ["sleep", "60"]


class Broken(ServerProcess):
    """Exits at once with a complaint, as a server with a bad configuration does."""
    name = "broken"

    def command(self, port):
        return ["sh", "-c", "echo 'no such directive: Frobnicate' >&2; exit 1"]


class ServerProcessTest(unittest.TestCase):

    def test_each_server_listens_until_stop_leaves_nothing_behind(self):
        # name, start, the processes that make up the server with the ports of each
        cases = [("squid", lambda: squid.start("pw"),
                  lambda s: [(s, [s.port]), (s.origin, [s.origin.port])]),
                 ("apache", lambda: apache.start({("ZEPTEST", "alice"): "pw"}),
                  lambda s: [(s, [s.port])]),
                 ("dovecot", lambda: dovecot.start("pw"),
                  lambda s: [(s, [s.imap_port, s.pop3_port])]),
                 ("postfix with dovecot", lambda: postfix.start("pw"),
                  lambda s: [(s, [s.port]), (s.dovecot, [s.dovecot.imap_port])]),
                 ("postfix with cyrus", lambda: postfix.start_cyrus("ZEPTEST", {"alice": "pw"}),
                  lambda s: [(s, [s.port])])]
        for name, start, parts in cases:
            with self.subTest(name):
                server = start()
                servers = parts(server)
                self.assertTrue(all(listening(port) for _, ports in servers for port in ports))
                self.assertTrue(os.path.isdir(server.directory))
                server.stop()
                for stopped, ports in servers:
                    self.assertFalse(group_alive(stopped.pid), stopped.name)
                    self.assertFalse(any(listening(port) for port in ports), stopped.name)
                self.assertFalse(os.path.exists(server.directory))
                server.stop()  # a second stop does nothing

    def test_a_server_that_cannot_start_fails_with_its_log(self):
        cases = [(Broken, "no such directive: Frobnicate"), (Never, "")]
        for kind, logged in cases:
            with self.subTest(kind.name), mock.patch.object(process, "START_TIMEOUT", 1.0):
                server = kind()
                with self.assertRaises(ServerError) as raised:
                    server.start()
                self.assertIn("%s did not start" % kind.name, str(raised.exception))
                self.assertIn(logged, str(raised.exception))
                self.assertFalse(group_alive(server.pid))
                server.stop()

    def test_a_port_taken_before_the_server_binds_it_is_replaced(self):
        # Another process listens on the port that the probe found free; it accepts
        # connections, so only the server's own answer tells the two apart.
        with socket.socket() as taken:
            taken.bind((process.ADDRESS, 0))
            taken.listen()
            port = taken.getsockname()[1]
            ports = iter([port])
            real = process.free_port
            with mock.patch.object(process, "free_port", lambda: next(ports, None) or real()):
                with apache.start({("ZEPTEST", "alice"): "pw"}) as server:
                    self.assertNotEqual(server.port, port)
                    self.assertTrue(process.answers_as(server.port, "Apache"))

    def test_a_server_whose_test_went_away_ends_by_itself(self):
        server = squid.Origin()
        server.lifetime = 1
        server.start()
        # Not stopped: its lifetime ends it.
        self.assertTrue(wait_for(lambda: not server.running(), 10))
        self.assertTrue(wait_for(lambda: not group_alive(server.pid), 5))
        self.assertFalse(listening(server.port))
        server.stop()


GET = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
GET_WITH_TOKEN = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: NTLM TlRMTVNTUA==\r\n\r\n"


def received(port, requests, seconds):
    """What the server sends within seconds to the requests, and whether it closed."""
    data = b""
    deadline = time.monotonic() + seconds
    with socket.create_connection((process.ADDRESS, port), timeout=seconds) as client:
        client.sendall(b"".join(requests))
        while time.monotonic() < deadline and len(data) < 1024 * 1024:
            client.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = client.recv(65536)
            except socket.timeout:
                return data, False
            if not chunk:
                return data, True
            data += chunk
    return data, False


class HostileServerTest(unittest.TestCase):
    """Each misbehaviour of the hostile server sends what zepcheck's table expects of it."""

    def test_each_misbehaviour_sends_what_it_names(self):
        refusal = b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: "
        interim = b"HTTP/1.1 100 Continue\r\n\r\n"
        cases = [
            ("escapes", [GET], lambda data: data.startswith(refusal + b"Foo\x1b[2K\x1b[1A\x9b")),
            ("cr-escapes", [GET], lambda data: data.startswith(refusal + b"Foo\r\x1b[2K")),
            ("escaped-challenge", [GET, GET_WITH_TOKEN],
             lambda data: (refusal + b"NTLM\r\n") in data and (refusal + b"NTLM \x1b[") in data),
            ("long-scheme", [GET], lambda data: data.startswith(refusal + b"A" * 60000 + b"\r\n")),
            ("dribble", [GET], lambda data: data == b"H"),
            ("continue-flood", [GET], lambda data: len(data) > 100 * len(interim)
             and data.startswith(interim * 100)),
            ("unsolicited", [GET], lambda data: data.startswith(refusal + b"NTLM\r\n")
             and b"\nHTTP/1.1 200 OK\r\n" in data),
            ("negative-length", [GET], lambda data: data.startswith(refusal + b"NTLM\r\n")
             and b"\r\nContent-Length: -1\r\n" in data),
            ("huge-status", [GET], lambda data: data.startswith(b"HTTP/1.1 2000000 OK\r\n")),
            ("http09", [GET], lambda data: data.startswith(b"<html>")),
        ]
        # Those that hang up: HTTP/0.9 ends its answer so; the others keep the connection.
        closing = {"http09"}
        for misbehaviour, requests, sent in cases:
            with self.subTest(misbehaviour), hostile.start(misbehaviour) as server:
                # Short of the second byte of the one a second, even when the first is late.
                data, closed = received(server.port, requests, 0.9)
                self.assertTrue(sent(data), data[:200])
                self.assertEqual(closed, misbehaviour in closing)
                self.assertEqual(server.requests()[0], "GET / HTTP/1.1")
            self.assertFalse(group_alive(server.pid))


ACCOUNT = ("ZEPTEST", "alice")
HEADER_LIMIT = 64 * 1024


class Exchange:
    """HTTP/1.1 requests on one socket (plain, or TLS over it), as a client that must keep its
    connection does: each answer is read whole, by its Content-Length or its chunks (none
    for a 2xx to a CONNECT), trailers left out."""

    def __init__(self, connection):
        self.connection = connection
        self.buffered = b""

    def request(self, method, target, headers=()):
        lines = ["%s %s HTTP/1.1" % (method, target), "Host: %s" % process.ADDRESS]
        lines += ["%s: %s" % header for header in headers]
        self.connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = self._read_until(b"\r\n\r\n")
        status_line, *fields = head.decode("latin-1").split("\r\n")
        status = int(status_line.split()[1])
        answer = {}
        for field in fields:
            name, _, value = field.partition(":")
            answer.setdefault(name.strip().lower(), []).append(value.strip())
        if method == "CONNECT" and status // 100 == 2:
            return status, answer, b""
        if "chunked" in answer.get("transfer-encoding", []):
            return status, answer, self._read_chunks()
        return status, answer, self._read(int(answer.get("content-length", ["0"])[0]))

    def _read_chunks(self):
        body = b""
        while True:
            size = int(self._read_until(b"\r\n").split(b";")[0], 16)
            body += self._read(size)
            self._read_until(b"\r\n")
            if size == 0:
                return body

    def _read_until(self, end):
        while end not in self.buffered:
            self._fill()
        head, _, self.buffered = self.buffered.partition(end)
        return head

    def _read(self, length):
        while len(self.buffered) < length:
            self._fill()
        body, self.buffered = self.buffered[:length], self.buffered[length:]
        return body

    def _fill(self):
        data = self.connection.recv(65536)
        if not data or len(self.buffered) > HEADER_LIMIT:
            raise AssertionError("the connection ended or flooded: %r" % self.buffered[:200])
        self.buffered += data


def negotiate_message():
    """The type 1 to send, and the one to build the type 3 from. gss-ntlmssp reads no type 1
    without the version that Windows sends; impacket's type 3 for a type 1 with the version
    flag miscounts its own offsets, so it is built from impacket's type 1 without it."""
    plain = ntlm.getNTLMSSPType1("WORKSTATION", "", False)
    sent = ntlm.getNTLMSSPType1("WORKSTATION", "", False)
    sent["flags"] |= ntlm.NTLMSSP_NEGOTIATE_VERSION
    sent["os_version"] = ntlm.VERSION().getData()
    return sent.getData(), plain


def answer_with(negotiate, challenge, password, binding=None):
    """impacket's NTLMv2 answer to a challenge, with an MsvAvChannelBindings pair of the given
    value among the AV pairs that it proves, when binding is given."""
    if binding is not None:
        message = ntlm.NTLMAuthChallenge()
        message.fromString(challenge)
        pairs = ntlm.AV_PAIRS(message["TargetInfoFields"])
        pairs[MSV_AV_CHANNEL_BINDINGS] = binding
        target_info = pairs.getData()
        # The lengths that fromString read stay as they were unless set again.
        message["TargetInfoFields"] = target_info
        message["TargetInfoFields_len"] = message["TargetInfoFields_max_len"] = len(target_info)
        challenge = message.getData()
    domain, user = ACCOUNT
    answer, _ = ntlm.getNTLMSSPType3(negotiate, challenge, user, password, domain)
    return answer.getData()


def handshake(exchange, method, target, password, binding=None, proxy=False):
    """A whole NTLM handshake on the exchange's connection; the final (status, body)."""
    header, offer_header = ("Proxy-Authorization", "proxy-authenticate") if proxy else \
        ("Authorization", "www-authenticate")
    status, answer, _ = exchange.request(method, target)
    if status not in (401, 407) or "NTLM" not in answer.get(offer_header, []):
        raise AssertionError("no NTLM offered: %d %r" % (status, answer))
    data, negotiate = negotiate_message()
    status, answer, _ = exchange.request(method, target, [
        (header, "NTLM " + base64.b64encode(data).decode())])
    offer = answer[offer_header][0]
    challenge = base64.b64decode(offer.split()[1])
    token = answer_with(negotiate, challenge, password, binding)
    status, _, body = exchange.request(method, target, [
        (header, "NTLM " + base64.b64encode(token).decode())])
    return status, body


def tls_over(connection, made, host=process.ADDRESS):
    """TLS over connection, checking the server's certificate against the test CA and host."""
    return ssl.create_default_context(cafile=made.ca).wrap_socket(connection,
                                                                  server_hostname=host)


def connect(port):
    return socket.create_connection((process.ADDRESS, port), timeout=10)


class TlsServersTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.made = certificates.make()
        cls.addClassCleanup(cls.made.remove)

    def test_apache_presents_each_certificate_as_made(self):
        made = self.made
        cases = [("good, by address", made.good, process.ADDRESS, None),
                 ("good, by name", made.good, "localhost", None),
                 ("another name", made.other_name, process.ADDRESS, "IP address mismatch"),
                 ("expired", made.expired, process.ADDRESS, "certificate has expired"),
                 ("self-signed", made.self_signed, process.ADDRESS, "self-signed certificate")]
        for name, pair, host, refusal in cases:
            with self.subTest(name), apache.start({ACCOUNT: "pw"}, tls=pair) as server:
                with connect(server.port) as plain:
                    if refusal is None:
                        with tls_over(plain, made, host) as secure:
                            status, answer, _ = Exchange(secure).request("GET", "/protected")
                        self.assertEqual((status, answer["www-authenticate"]),
                                         (401, ["Negotiate", "NTLM"]))
                    else:
                        with self.assertRaisesRegex(ssl.SSLCertVerificationError, refusal):
                            tls_over(plain, made, host)

    def test_apache_over_tls_checks_the_ntlm_answer(self):
        with apache.start({ACCOUNT: "pw"}, tls=self.made.good) as server:
            self.assertTrue(server.url.startswith("https://127.0.0.1:"))
            for password, expected in [("pw", (200, b"ZEPTEST\\alice")), ("wrong", 401)]:
                with self.subTest(password), connect(server.port) as plain, \
                        tls_over(plain, self.made) as secure:
                    status, body = handshake(Exchange(secure), "GET", "/protected", password)
                    self.assertEqual((status, body) if status == 200 else status, expected)

    def test_apache_asks_for_a_client_certificate_when_told_to(self):
        for ask in (False, True):
            with self.subTest(ask), apache.start({ACCOUNT: "pw"}, tls=self.made.good,
                                                 ask_client_certificate=ask) as server:
                shown = subprocess.run(
                    ["openssl", "s_client", "-connect", "%s:%d" % (process.ADDRESS, server.port),
                     "-CAfile", self.made.ca], stdin=subprocess.DEVNULL, capture_output=True,
                    text=True, timeout=30).stdout
                self.assertIn("Verify return code: 0 (ok)", shown)
                self.assertEqual("Acceptable client certificate CA names" in shown, ask)

    def test_squid_tunnels_an_authenticated_connect_to_apache_over_tls(self):
        with apache.start({ACCOUNT: "pw"}, tls=self.made.good) as server, \
                squid.start("pw") as proxy, connect(proxy.port) as plain:
            authority = "%s:%d" % (process.ADDRESS, server.port)
            tunnel = Exchange(plain)
            status, answer, _ = tunnel.request("CONNECT", authority)
            self.assertEqual((status, answer["proxy-authenticate"]), (407, ["NTLM"]))
            status, body = handshake(tunnel, "CONNECT", authority, "pw", proxy=True)
            self.assertEqual((status, body, tunnel.buffered), (200, b"", b""))
            with tls_over(plain, self.made) as secure:
                status, body = handshake(Exchange(secure), "GET", "/protected", "pw")
            self.assertEqual((status, body), (200, b"ZEPTEST\\alice"))
            self.assertEqual(len(set(proxy.client_ports(authority))), 1)

    def test_squid_refuses_the_wrong_password_and_tunnels_nowhere_else(self):
        with squid.start("pw") as proxy:
            with connect(proxy.port) as plain:
                status, _ = handshake(Exchange(plain), "CONNECT", "127.0.0.1:9", "wrong",
                                      proxy=True)
                self.assertEqual(status, 407)
            with connect(proxy.port) as plain:
                status, _, _ = Exchange(plain).request("CONNECT", "192.0.2.1:443")
                self.assertEqual(status, 403)

    def test_the_channel_binding_acceptor_takes_only_its_own_binding(self):
        other = channel_binding.required_binding(self.made.other_name.cert)
        with channel_binding.start({ACCOUNT: "pw"}, self.made.good) as server:
            self.assertTrue(server.url.startswith("https://127.0.0.1:"))
            cases = [("no binding", "pw", None, 401, "no-channel-binding"),
                     ("zeros", "pw", EMPTY_BINDING, 401, "no-channel-binding"),
                     ("another certificate's", "pw", other, 401, "wrong-channel-binding"),
                     ("its own", "pw", server.channel_binding, 200, "ntlmv2"),
                     ("its own, wrong password", "x", server.channel_binding, 401,
                      "bad-response:ntlmv2")]
            for name, password, binding, status, reason in cases:
                with self.subTest(name), connect(server.port) as plain, \
                        tls_over(plain, self.made) as secure:
                    got, _ = handshake(Exchange(secure), "GET", "/protected", password,
                                       binding)
                    self.assertEqual((got, server.verdicts_snapshot()[-1].reason),
                                     (status, reason))


class SambaHelperTest(unittest.TestCase):

    def test_the_helper_answers_lines_until_stopped(self):
        helper = samba.start("pw")
        negotiate = base64.b64encode(ntlm.getNTLMSSPType1("", "", False).getData()).decode()
        code, challenge = helper.send("YR", negotiate)
        self.assertEqual(code, "TT")
        self.assertEqual(base64.b64decode(challenge)[:12], b"NTLMSSP\0\x02\0\0\0")
        helper.stop()
        with self.assertRaises(ProcessLookupError):
            os.kill(helper.pid, 0)
        self.assertFalse(os.path.exists(helper.directory))


def impacket_handshake(session, user, password, domain="ZEPTEST"):
    """A whole NTLM handshake of impacket's client over a mail session (NTLMv1: the answer
    that Cyrus SASL can check without target information); returns the session's verdict."""
    opening = ntlm.getNTLMSSPType1("", "", False)
    try:
        challenge = session.challenge_for(base64.b64encode(opening.getData()).decode())
        answer, _ = ntlm.getNTLMSSPType3(opening, base64.b64decode(challenge), user, password,
                                         domain, "", "", use_ntlmv2=False)
        return session.verdict_for(base64.b64encode(answer.getData()).decode())
    finally:
        session.close()


class MailServerTest(unittest.TestCase):

    def test_each_mail_server_names_the_user_it_accepts_and_refuses_a_wrong_password(self):
        imap = dovecot.start("pw")
        self.addCleanup(imap.stop)
        smtp = postfix.start("pw")
        self.addCleanup(smtp.stop)
        cyrus = postfix.start_cyrus("ZEPTEST", {"alice": "pw"})
        self.addCleanup(cyrus.stop)

        def session(kind, server, port):
            named = server.named_accounts if kind is mail_client.Smtp else server.logged_in
            return lambda: kind("127.0.0.1", port, named)
        dovecot_imap = session(mail_client.Imap, imap, imap.imap_port)
        # name, session, user, password, the verdict and the account (or line) it names
        cases = [
            ("IMAP", dovecot_imap, "alice", "pw", ("OK", "zeptest\\alice")),
            # Samba's checker takes any name: only the log tells who logged in.
            ("IMAP, another name", dovecot_imap, "mallory", "pw", ("OK", "zeptest\\mallory")),
            ("IMAP, wrong password", dovecot_imap, "alice", "px",
             ("NO", "A2 NO [AUTHENTICATIONFAILED] Authentication failed.")),
            ("POP3", session(mail_client.Pop3, imap, imap.pop3_port), "alice", "pw",
             ("+OK", "zeptest\\alice")),
            ("SMTP, Dovecot's SASL", session(mail_client.Smtp, smtp, smtp.port), "alice", "pw",
             ("235", "zeptest\\alice")),
            ("SMTP, Cyrus SASL", session(mail_client.Smtp, cyrus, cyrus.port), "alice", "pw",
             ("235", "ZEPTEST\\alice")),
            ("SMTP, Cyrus SASL, wrong password", session(mail_client.Smtp, cyrus, cyrus.port),
             "alice", "px",
             ("535", "535 5.7.8 Error: authentication failed: authentication failure")),
        ]
        for name, connect, user, password, expected in cases:
            with self.subTest(name):
                self.assertEqual(impacket_handshake(connect(), user, password), expected)

    def test_a_plain_only_dovecot_offers_plain_alone(self):
        with dovecot.start("pw", plain=True) as server:
            for kind, port in ((mail_client.Imap, server.imap_port),
                               (mail_client.Pop3, server.pop3_port)):
                with self.subTest(kind.__name__):
                    session = kind("127.0.0.1", port)
                    try:
                        session.open()
                        self.assertEqual(session.mechanisms(), ["PLAIN"])
                    finally:
                        session.close()


# Inside: a file written into /etc/samba, a process in a session of its own (out of reach of
# a signal to the run's process group, as a daemon is), the host name as it is seen there, and
# a second process; both would run for minutes.
PROBE = "touch /etc/samba/zepauth-probe; setsid sleep 300 & hostname >\"$1/seen\"; sleep 300"


class DomainNamespaceTest(unittest.TestCase):

    def test_the_namespaces_keep_the_machine_as_it_was_and_end_with_their_first_process(self):
        run_dir = os.path.join(build.build_dir(), "domain-probe")
        self.addCleanup(shutil.rmtree, run_dir, True)
        before = namespace.machine_state()
        run = namespace.enter(run_dir, ["sh", "-c", PROBE, "probe", run_dir], lifetime=60)
        seen = os.path.join(run_dir, "seen")
        self.addCleanup(run.end)
        self.assertTrue(wait_for(lambda: os.path.exists(seen), 30), "namespace.sh did not run")
        # namespace.sh, sh and the sleeps, all in the run's PID namespace.
        self.assertGreaterEqual(len(namespace.processes_in(run.pid_namespace)), 3)
        run.end()
        self.assertTrue(wait_for(lambda: not namespace.processes_in(run.pid_namespace), 10))
        with open(seen) as named:
            self.assertEqual(named.read().strip(), domain.HOST_NAME)
        self.assertTrue(os.path.exists(os.path.join(run_dir, "machine", "etc", "zepauth-probe")))
        self.assertFalse(os.path.exists("/etc/samba/zepauth-probe"))
        self.assertEqual(namespace.differences(before, namespace.machine_state()), {})

    def test_a_changed_file_changes_the_machine_state(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        before = namespace.machine_state((folder,))
        with open(os.path.join(folder, "smb.conf"), "w") as written:
            written.write("[global]\n")
        changed = namespace.differences(before, namespace.machine_state((folder,)))
        self.assertIn(os.path.join(folder, "smb.conf"), changed)

    def test_the_domain_controller_refuses_to_start_outside_its_namespaces(self):
        with self.assertRaises(ServerError):
            domain.DomainController(build.build_dir())


if __name__ == "__main__":
    unittest.main()

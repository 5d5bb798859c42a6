#!/usr/bin/python3
"""zepcheck.exe under Wine judging certificate chains made for each row by openssl, served by
our acceptor over TLS on 127.0.0.1: trust decided without the network (a missing intermediate
is named, never fetched), revocation checked within its own budget (a source that stalls ends
in the soft-fail, not in the deadline), each broken chain rule said for the certificate at
fault, a self-signed certificate pinned by --cacert, a CA file that cannot be used refused
before any connection, and weak certificates named."""

import http.server
import os
import re
import secrets
import socket
import ssl
import threading
import time
import unittest

from zeptest.acceptors import ntlm_acceptor, stalling_source
from zeptest.acceptors.certificate_chains import (CA_EXTENSIONS, GOOD_NAMES, SERVER_EXTENSIONS,
                                                  Chains)
from zeptest.acceptors.process import free_port, write_file
from zeptest.zepcheck_runner import report, run_zepcheck

ACCOUNT = ("ZEPTEST", "alice")
EXPLICIT = ["--user", "alice", "--domain", "ZEPTEST"]
REFUSED = "verdict: the server's certificate is refused"
ACCEPTED = "verdict: accepted: 200 OK"
# The run's --timeout for the revocation rows, and what zepcheck's budget makes of it: its
# revocation budget (5 s) is under what the deadline leaves less its margin.
TIMEOUT = 10
BUDGET_SECONDS = 5
# Wine's start and the handshake's steps, on top of the timeout.
SLACK_SECONDS = 2
MAX_PEAK_BYTES = 100 * 1024 * 1024
# A refusal decided without the network: Wine's start and one handshake.
QUICK_SECONDS = 8
WEAK_TAIL = ("clients with stricter rules may refuse it (RSA keys under 2048 bits; SHA-1 and MD5 "
             "signatures, RFC 9155)")


# The TLS line ends with the Schannel settings taken, the same for every row here.
SETTINGS = re.compile(r"; Schannel settings SCH_CREDENTIALS$")


def tls_line(result):
    """The TLS line without its settings tail, so that the rows read what they are about."""
    lines = [line for line in result.lines if line.startswith("  TLS with")]
    return SETTINGS.sub("", lines[0]) if lines else ""


def server_context(pair, weak=False):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if weak:
        # OpenSSL's own defaults refuse to serve an RSA-1024 key or a SHA-1 certificate.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.load_cert_chain(pair.cert, pair.key)
    return context


class ClosingServer:
    """Answers each request over TLS with a 401 that offers NTLM and closes the connection, so
    that zepcheck opens another one and checks the certificate again."""

    ANSWER = (b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nConnection: close\r\n"
              b"Content-Length: 0\r\n\r\n")
    MAX_CONNECTIONS = 4
    LIFETIME = 120.0

    def __init__(self, context):
        self.context = context
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.1)
        self.url = "https://127.0.0.1:%d/protected" % self.listener.getsockname()[1]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        ends = time.monotonic() + self.LIFETIME
        served = 0
        with self.listener:
            while served < self.MAX_CONNECTIONS and not self.done.is_set() and \
                    time.monotonic() < ends:
                try:
                    connection, _ = self.listener.accept()
                except socket.timeout:
                    continue
                served += 1
                self._answer(connection)

    def _answer(self, connection):
        connection.settimeout(10)
        try:
            with self.context.wrap_socket(connection, server_side=True) as tls:
                head = b""
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    data = tls.recv(4096)
                    if not data:
                        return
                    head += data
                tls.sendall(self.ANSWER)
        except OSError:
            connection.close()

    def stop(self):
        self.done.set()
        self.thread.join(timeout=5)


class CrlServer:
    """Serves one CRL over HTTP at a path of its own, given once the certificates that name its
    URL are made."""

    def __init__(self):
        self.crl = b""
        self.path = "/%s/ca.crl" % secrets.token_hex(8)
        self.count = 0
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                found = self.path == owner.path
                owner.count += found
                body = owner.crl if found else b""
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "application/pkix-crl")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def url(self):
        return "http://127.0.0.1:%d%s" % (self.server.server_address[1], self.path)

    def serve(self, crl_path):
        with open(crl_path, "rb") as handle:
            self.crl = handle.read()

    def requests(self):
        return self.count

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class CertificatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.password = secrets.token_urlsafe(12)
        cls.chains = Chains()
        cls.addClassCleanup(cls.chains.remove)
        cls.source = stalling_source.start()
        cls.addClassCleanup(cls.source.stop)
        cls.root = cls.chains.root

    def unique(self, path):
        """A URL of the stalling source that no earlier run of this prefix has seen."""
        return self.source.url("%s/%s" % (secrets.token_hex(8), path))

    def serve(self, pair, weak=False):
        server = ntlm_acceptor.start({ACCOUNT: self.password},
                                     tls_context=server_context(pair, weak))
        self.addCleanup(server.stop)
        return server

    def check(self, server, *options):
        return run_zepcheck(*(EXPLICIT + list(options) + [server.url]), password=self.password,
                            watch=self.password)

    def leaf(self, name, issuer, extra=""):
        return self.chains.issue(name + "-" + secrets.token_hex(4), issuer,
                                 SERVER_EXTENSIONS + extra)

    def assert_refused(self, result, reason):
        self.assertEqual(result.status, 2, report(result))
        self.assertRegex(tls_line(result), r"; REFUSED$", report(result))
        self.assertEqual(result.lines[-2], REFUSED, report(result))
        self.assertIn(reason, result.lines[-1], report(result))

    def test_a_stalled_revocation_source_ends_in_the_soft_fail_within_the_timeout(self):
        cases = [("a CRL distribution point", "crlDistributionPoints=URI:%s\n", "ca.crl"),
                 ("an OCSP responder", "authorityInfoAccess=OCSP;URI:%s\n", "ocsp")]
        for name, extension, path in cases:
            with self.subTest(name):
                seen = self.source.connections()
                leaf = self.leaf("stalled", self.root, extension % self.unique(path))
                server = self.serve(self.chains.served(leaf))
                result = self.check(server, "--timeout", str(TIMEOUT), "--cacert",
                                    self.root.cert)
                self.assertEqual(result.status, 0, report(result))
                self.assertTrue(tls_line(result).endswith(
                    "; verified, revocation not checked: its source did not answer within "
                    "%d s" % BUDGET_SECONDS), report(result))
                self.assertTrue(result.lines[-1].startswith(ACCEPTED), report(result))
                self.assertLessEqual(result.seconds, TIMEOUT + SLACK_SECONDS, report(result))
                self.assertIsNotNone(result.peak_rss)
                self.assertLess(result.peak_rss, MAX_PEAK_BYTES)
                # The source was asked, after trust was decided: the soft-fail is its silence.
                self.assertGreater(self.source.connections(), seen)

    def test_a_flooding_revocation_source_is_abandoned_within_its_budget(self):
        with stalling_source.start(flood=True) as flood:
            url = flood.url("%s/ca.crl" % secrets.token_hex(8))
            leaf = self.leaf("flooded", self.root, "crlDistributionPoints=URI:%s\n" % url)
            result = self.check(self.serve(self.chains.served(leaf)), "--timeout",
                                str(TIMEOUT), "--cacert", self.root.cert)
            self.assertEqual(result.status, 0, report(result))
            self.assertTrue(tls_line(result).endswith(
                "; verified, revocation not checked: its source did not answer within %d s"
                % BUDGET_SECONDS), report(result))
            self.assertLessEqual(result.seconds, TIMEOUT + SLACK_SECONDS, report(result))
            self.assertGreater(flood.bytes_sent(), 0)

    def test_an_abandoned_revocation_check_holds_up_no_later_chain(self):
        # The first connection's worker still waits on the source when the second one's chain
        # is built and checked: each ends in its own budget, and the run in its deadline.
        leaf = self.leaf("reconnected", self.root,
                         "crlDistributionPoints=URI:%s\n" % self.unique("ca.crl"))
        server = ClosingServer(server_context(self.chains.served(leaf)))
        self.addCleanup(server.stop)
        seen = self.source.connections()
        result = self.check(server, "--timeout", "20", "--cacert", self.root.cert)
        lines = [line for line in result.lines if line.startswith("  TLS with")]
        self.assertEqual(len(lines), 2, report(result))
        for line in lines:
            line = SETTINGS.sub("", line)
            self.assertTrue(line.endswith("; verified, revocation not checked: its source did "
                                          "not answer within %d s" % BUDGET_SECONDS),
                            report(result))
        self.assertRegex(result.lines[-1], r"^likely cause: the server answered the negotiate "
                         r"message with 401 .*, so the password was never used: check the "
                         r"server's NTLM setup: it must answer the negotiate message with a "
                         r"challenge$", report(result))
        self.assertLessEqual(result.seconds, 2 * BUDGET_SECONDS + 2 * SLACK_SECONDS,
                             report(result))
        self.assertEqual(self.source.connections(), seen + 2)

    def test_a_revoked_certificate_is_refused_and_another_checked(self):
        # Each leaf's serial is new to the prefix, and so is the URL of its CRL: Wine answers a
        # later check of either from what it kept.
        with CrlServer() as crls:
            url = crls.url()
            extension = "crlDistributionPoints=URI:%s\n" % url
            revoked = self.leaf("revoked", self.root, extension)
            fine = self.leaf("not-revoked", self.root, extension)
            crls.serve(self.chains.crl(self.root, [revoked]))
            cases = [("listed", revoked, "it has been revoked by its issuer \"CN=%s\": the "
                                         "server needs a new certificate" % self.root.name),
                     ("not listed", fine, None)]
            for name, leaf, reason in cases:
                with self.subTest(name):
                    result = self.check(self.serve(self.chains.served(leaf)), "--cacert",
                                        self.root.cert)
                    if reason:
                        self.assert_refused(result, reason)
                    else:
                        self.assertEqual(result.status, 0, report(result))
                        self.assertTrue(tls_line(result).endswith(
                            "; verified, revocation checked"), report(result))
            self.assertGreaterEqual(crls.requests(), 1)

    def test_an_unreachable_revocation_source_is_said_so(self):
        closed = "http://127.0.0.1:%d/%s/ca.crl" % (free_port(), secrets.token_hex(8))
        leaf = self.leaf("unreachable", self.root, "crlDistributionPoints=URI:%s\n" % closed)
        result = self.check(self.serve(self.chains.served(leaf)), "--cacert", self.root.cert)
        self.assertEqual(result.status, 0, report(result))
        self.assertTrue(tls_line(result).endswith(
            "; verified, revocation not checked: its source could not be reached"),
            report(result))

    def test_an_issuer_url_alone_is_no_revocation_source(self):
        leaf = self.leaf("issuer-url", self.root,
                         "authorityInfoAccess=caIssuers;URI:%s\n" % self.unique("root.der"))
        result = self.check(self.serve(self.chains.served(leaf)), "--cacert", self.root.cert)
        self.assertEqual(result.status, 0, report(result))
        self.assertTrue(tls_line(result).endswith(
            "; verified, revocation not checked: the certificate names no source for it"),
            report(result))

    def test_a_missing_intermediate_is_named_and_not_fetched(self):
        inter = self.chains.issue("zepauth Unsent CA " + secrets.token_hex(4), self.root,
                                  CA_EXTENSIONS)
        url = self.unique("intermediate.der")
        leaf = self.leaf("unsent-issuer", inter, "authorityInfoAccess=caIssuers;URI:%s\n" % url)
        seen = self.source.connections()
        started = time.monotonic()
        result = self.check(self.serve(self.chains.served(leaf)), "--timeout", "30",
                            "--cacert", self.root.cert)
        self.assert_refused(
            result, "it was issued by \"CN=%s\", which this machine does not trust: it has no "
                    "certificate of that CA. If it is an intermediate CA, the server must send "
                    "its certificate with its own (zepcheck fetches no missing certificate; its "
                    "certificate says that it is at %s)" % (inter.name, url))
        self.assertLess(time.monotonic() - started, QUICK_SECONDS, report(result))
        self.assertIsNotNone(result.peak_rss)
        self.assertLess(result.peak_rss, MAX_PEAK_BYTES)
        self.assertEqual(self.source.connections(), seen)

    def test_a_broken_chain_rule_is_named_for_the_certificate_at_fault(self):
        cases = [
            ("an intermediate with CA:FALSE",
             "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,keyCertSign,cRLSign\n",
             "", "the intermediate certificate \"CN=%s\" is not a CA certificate (its "
                 "basicConstraints say CA:FALSE)"),
            ("an intermediate without keyCertSign",
             "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n",
             "", "the intermediate certificate \"CN=%s\" may not sign certificates (its "
                 "keyUsage lacks keyCertSign)"),
            ("names outside the intermediate's constraints",
             CA_EXTENSIONS + "nameConstraints=critical,permitted;DNS:example.test\n",
             "", "the name constraints of the intermediate certificate \"CN=%s\" do not allow "
                 "its names"),
            ("an unknown critical extension on the server's certificate",
             CA_EXTENSIONS, "1.3.6.1.4.1.55555.7=critical,ASN1:NULL\n",
             "it has a critical extension that this machine does not know "
             "(1.3.6.1.4.1.55555.7)"),
        ]
        for name, ca_extensions, leaf_extra, reason in cases:
            with self.subTest(name):
                inter = self.chains.issue("zepauth Rule CA " + secrets.token_hex(4), self.root,
                                          ca_extensions)
                leaf = self.leaf("rule", inter, leaf_extra)
                result = self.check(self.serve(self.chains.served(leaf, inter)), "--cacert",
                                    self.root.cert)
                self.assert_refused(result, reason % inter.name if "%s" in reason else reason)

    def test_a_leaf_fault_is_named_on_the_leaf_not_on_a_root_without_basic_constraints(self):
        # A trusted root without basicConstraints is a CA by being a root: over a good leaf it
        # is accepted, and a leaf for client authentication only is refused for itself.
        root = self.chains.self_signed("zepauth Bare Root " + secrets.token_hex(4),
                                       "keyUsage=critical,keyCertSign,cRLSign\n"
                                       "subjectKeyIdentifier=hash\n")
        good = self.leaf("bare-root-good", root)
        result = self.check(self.serve(self.chains.served(good)), "--cacert", root.cert)
        self.assertEqual(result.status, 0, report(result))
        self.assertTrue(result.lines[-1].startswith(ACCEPTED), report(result))
        client = self.chains.issue("bare-root-client-" + secrets.token_hex(4), root,
                                   SERVER_EXTENSIONS.replace("extendedKeyUsage=serverAuth",
                                                             "extendedKeyUsage=clientAuth"))
        result = self.check(self.serve(self.chains.served(client)), "--cacert", root.cert)
        self.assert_refused(result, "it is not a certificate for server authentication")
        self.assertNotIn(root.name, result.lines[-1], report(result))

    def test_a_path_longer_than_the_root_allows_names_the_root(self):
        root = self.chains.self_signed("zepauth Short Root " + secrets.token_hex(4),
                                       CA_EXTENSIONS.replace("CA:TRUE", "CA:TRUE,pathlen:0"))
        inter = self.chains.issue("zepauth Long CA " + secrets.token_hex(4), root, CA_EXTENSIONS)
        leaf = self.leaf("long-path", inter)
        result = self.check(self.serve(self.chains.served(leaf, inter)), "--cacert", root.cert)
        self.assert_refused(result, "the root certificate \"CN=%s\" allows 0 intermediate CA "
                                    "certificates below it" % root.name)

    def test_a_self_signed_certificate_given_itself_is_pinned(self):
        no_ca = "keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign\n"
        cases = [
            ("keyCertSign without CA:TRUE", no_ca + "extendedKeyUsage=serverAuth\n",
             GOOD_NAMES, None),
            ("no basicConstraints, no extendedKeyUsage", no_ca, GOOD_NAMES, None),
            ("for client authentication only", no_ca + "extendedKeyUsage=clientAuth\n",
             GOOD_NAMES, "it is not a certificate for server authentication"),
            ("for another name", no_ca + "extendedKeyUsage=serverAuth\n",
             "DNS:www.example.test", "the certificate names www.example.test, not 127.0.0.1"),
            ("an unknown critical extension",
             no_ca + "extendedKeyUsage=serverAuth\n1.3.6.1.4.1.55555.7=critical,ASN1:NULL\n",
             GOOD_NAMES, "it has a critical extension that this machine does not know "
                         "(1.3.6.1.4.1.55555.7)"),
        ]
        for name, extensions, names, reason in cases:
            with self.subTest(name):
                pinned = self.chains.self_signed("localhost-" + secrets.token_hex(4),
                                                 extensions + "subjectAltName=" + names + "\n")
                result = self.check(self.serve(self.chains.served(pinned)), "--cacert",
                                    pinned.cert)
                if reason is None:
                    self.assertEqual(result.status, 0, report(result))
                    self.assertTrue(tls_line(result).endswith(
                        "; verified, revocation not checked: the certificate names no source "
                        "for it"), report(result))
                else:
                    self.assert_refused(result, reason)

    def test_a_cacert_entry_that_is_no_certificate_is_a_usage_error(self):
        with open(self.root.cert) as handle:
            good = handle.read()
        with open(self.root.key) as handle:
            key_base64 = "".join(line for line in handle.read().splitlines()
                                 if not line.startswith("-----"))
        block = "-----BEGIN CERTIFICATE-----\n%s\n-----END CERTIFICATE-----\n"
        cases = [
            ("a block with no Base64", good + block % "",
             "entry 2 (a BEGIN CERTIFICATE block) holds no Base64 between its BEGIN and END "
             "lines"),
            ("a private key in CERTIFICATE lines", block % key_base64,
             "entry 1 (a BEGIN CERTIFICATE block) is a private key, not a certificate"),
            ("a SEQUENCE that is no certificate", good + block % "MAMCAQU=",
             "entry 2 (a BEGIN CERTIFICATE block) is not an X.509 certificate"),
        ]
        directory = self.chains.path("bad-cacert")
        os.makedirs(directory, exist_ok=True)
        for index, (name, contents, reason) in enumerate(cases):
            with self.subTest(name):
                path = write_file(os.path.join(directory, "ca-%d.pem" % index), contents)
                seen = self.source.connections()
                result = run_zepcheck(*(EXPLICIT + ["--cacert", path, "https://127.0.0.1:%d/"
                                                    % self.source.port]),
                                      password=self.password, watch=self.password)
                self.assertEqual(result.status, 2, report(result))
                self.assertEqual(result.lines, [], report(result))
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("--cacert ", result.stderr)
                self.assertIn(os.path.basename(path) + ": " + reason, result.stderr)
                self.assertEqual(self.source.connections(), seen)

    def test_a_weak_certificate_is_named_and_the_verdict_kept(self):
        cases = [
            ("an RSA-1024 key", dict(bits=1024),
             "the server's certificate has an RSA key of 1024 bits"),
            ("a SHA-1 signature", dict(digest="sha1"),
             "the server's certificate is signed with SHA-1"),
        ]
        for name, options, weakness in cases:
            with self.subTest(name):
                leaf = self.chains.issue("weak-" + secrets.token_hex(4), self.root,
                                         SERVER_EXTENSIONS, **options)
                result = self.check(self.serve(self.chains.served(leaf), weak=True),
                                    "--cacert", self.root.cert)
                self.assertEqual(result.status, 0, report(result))
                self.assertTrue(tls_line(result).endswith(
                    "; verified, revocation not checked: the certificate names no source for "
                    "it; weak: %s: %s" % (weakness, WEAK_TAIL)), report(result))
                self.assertTrue(result.lines[-1].startswith(ACCEPTED), report(result))


if __name__ == "__main__":
    unittest.main()

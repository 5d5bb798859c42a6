#!/usr/bin/python3
"""zepcheck.exe under Wine where the network's answers mislead or never come: a name server that
never answers (in a network namespace of the test's own, whose resolv.conf names a silent
listener), one that says there is no such name, a certificate that holds an IP address only as
text, and hosts that a resolver would read as another IPv4 address than the one typed."""

import re
import unittest

from zeptest import name_server
from zeptest.acceptors import apache, certificates
from zeptest.zepcheck_runner import report, run_zepcheck

# Every wait ends by the deadline plus this much (Wine's start and exit included).
MARGIN = 2
# What a run that waits out a silent name server may hold resident, at the most.
MAX_PEAK_BYTES = 100 * 1024 * 1024
# A run that ends at once, before any connection.
AT_ONCE = 10
SILENT_URL = "http://%s:8080/protected" % name_server.SILENT_NAME
NO_CONNECTION = "verdict: no connection"
REFUSED_CERTIFICATE = "verdict: the server's certificate is refused"
EXPLICIT = ["--user", "alice", "--domain", "ZEPTEST"]


class NameServerTest(unittest.TestCase):
    """A lookup that the name server never answers ends at --timeout, and the resolver's
    answers are said in words."""

    @classmethod
    def setUpClass(cls):
        cls.space = name_server.Namespace().__enter__()
        cls.addClassCleanup(cls.space.close)

    def run_inside(self, *arguments, timeout):
        return run_zepcheck(*arguments, launcher=self.space.command([]), timeout=timeout + 30)

    def test_a_silent_name_server_ends_the_run_at_the_deadline(self):
        silent = ("cannot resolve %s: the name server did not answer within --timeout %d s"
                  % (name_server.SILENT_NAME, 1))
        cases = [
            ("the server's name", ["--timeout", "1", SILENT_URL], 1),
            ("the server's name over TLS",
             ["--timeout", "1", "https://%s/" % name_server.SILENT_NAME], 1),
            ("the proxy's name",
             ["--timeout", "1", "--proxy", name_server.SILENT_NAME + ":3128",
              "http://127.0.0.1:8080/"], 1),
            ("a mail server's name", ["--timeout", "1", "imap://%s/" % name_server.SILENT_NAME],
             1),
            ("the server's name, --timeout 3", ["--timeout", "3", SILENT_URL], 3),
        ]
        for name, arguments, timeout in cases:
            with self.subTest(name):
                result = self.run_inside(*arguments, timeout=timeout)
                self.assertEqual(result.status, 2, report(result))
                self.assertLess(result.seconds, timeout + MARGIN, report(result))
                self.assertIsNotNone(result.peak_rss, report(result))
                self.assertLess(result.peak_rss, MAX_PEAK_BYTES, report(result))
                self.assertEqual(result.lines[-2], NO_CONNECTION, report(result))
                expected = silent.replace("1 s", "%d s" % timeout)
                if name == "the proxy's name":
                    expected = expected.replace("resolve ", "resolve the proxy ")
                self.assertTrue(result.lines[-1].startswith("likely cause: " + expected),
                                report(result))
                self.assertIn("check this machine's DNS server settings", result.lines[-1])

    def test_a_name_that_does_not_exist_is_named_as_such(self):
        host = "intranet" + name_server.NXDOMAIN_SUFFIX
        result = self.run_inside("--timeout", "5", "http://%s/" % host, timeout=5)
        self.assertEqual(result.status, 2, report(result))
        self.assertEqual(result.lines[-2], NO_CONNECTION, report(result))
        self.assertEqual(result.lines[-1], "likely cause: cannot resolve %s: no such host name: "
                                           "check its spelling (error 11001): check the URL's "
                                           "host and port, and that the server runs" % host)


class IpCertificateTest(unittest.TestCase):
    """An https URL with an IP address is accepted only on a certificate's IP-address entry
    for it: its text as a DNS name, a wildcard or the common name does not do."""

    @classmethod
    def setUpClass(cls):
        cls.made = certificates.make()
        cls.addClassCleanup(cls.made.remove)
        cls.servers = {}
        issued = {
            "dns": cls.made.issue("address-as-dns", "server", "DNS:127.0.0.1"),
            "wildcard": cls.made.issue("address-wildcard", "server", "DNS:*.0.0.1"),
            "common name": cls.made.issue("address-as-cn", "127.0.0.1", None),
            "ip": cls.made.good,
        }
        for name, pair in issued.items():
            server = apache.start({("ZEPTEST", "alice"): "unused"}, tls=pair)
            cls.addClassCleanup(server.stop)
            cls.servers[name] = server

    def check(self, server):
        return run_zepcheck(*(EXPLICIT + ["--cacert", self.made.ca, "--timeout", "20",
                                          self.servers[server].url]), password="wrong")

    def test_the_address_as_text_is_refused_in_words(self):
        for server, names in [("dns", "127.0.0.1"), ("wildcard", r"\*\.0\.0\.1"),
                              ("common name", "127.0.0.1")]:
            with self.subTest(server):
                result = self.check(server)
                self.assertEqual(result.status, 2, report(result))
                port = self.servers[server].port
                self.assertTrue(any(re.search(r"^  TLS with 127\.0\.0\.1:%d +-> .*; REFUSED(; Schannel settings .*)?$"
                                              % port, line) for line in result.lines),
                                report(result))
                self.assertEqual(result.lines[-2], REFUSED_CERTIFICATE, report(result))
                self.assertRegex(
                    result.lines[-1],
                    r"^likely cause: the certificate names %s, not the IP address 127\.0\.0\.1: "
                    r"an IP address matches only an IP-address entry \(subjectAltName "
                    r"IP:127\.0\.0\.1\), never a DNS name, a wildcard or the common name that "
                    r"holds its text; the server needs a certificate with that entry$" % names)

    def test_its_ip_address_entry_is_accepted(self):
        result = self.check("ip")
        self.assertTrue(any(re.search(r"^  TLS with 127\.0\.0\.1:%d +-> .*; verified"
                                      % self.servers["ip"].port, line)
                            for line in result.lines), report(result))
        self.assertNotIn(REFUSED_CERTIFICATE, result.lines)


class ResolverFormTest(unittest.TestCase):
    """A host that a resolver reads as another IPv4 address is a usage error before any
    connection: nothing listens at these ports, and a connection would be refused instead."""

    def test_each_form_is_refused_naming_the_plain_one(self):
        cases = [
            ("http://127.0.0.010:1/", [], "127.0.0.010", "127.0.0.8"),
            ("http://0x7f.0.0.1:1/", [], "0x7f.0.0.1", "127.0.0.1"),
            ("https://127.1:1/", [], "127.1", "127.0.0.1"),
            ("http://2130706433:1/", [], "2130706433", "127.0.0.1"),
            ("http://127.0.0.1:1/", ["--proxy", "127.0.0.010:1"], "127.0.0.010", "127.0.0.8"),
            ("http://127.0.0.1:1/", ["--proxy", "http://0x7f.0.0.1:1/"], "0x7f.0.0.1",
             "127.0.0.1"),
        ]
        for url, options, typed, plain in cases:
            with self.subTest(url=url, options=options):
                result = run_zepcheck(*(options + ["--timeout", "5", url]), timeout=AT_ONCE)
                self.assertEqual(result.status, 2, report(result))
                self.assertNotIn(NO_CONNECTION, result.lines, report(result))
                self.assertIn("%s is not a plain dotted quad: a resolver would read it as %s "
                              % (typed, plain), result.stderr)
                self.assertIn("write the address as a plain dotted quad, four decimal numbers "
                              "from 0 to 255 without leading zeros, like %s" % plain,
                              result.stderr)
                self.assertLess(result.seconds, AT_ONCE)


if __name__ == "__main__":
    unittest.main()

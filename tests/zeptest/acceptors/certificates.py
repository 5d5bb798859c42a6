"""A test CA and the server certificates of the TLS tests, made by openssl for the run in a fresh
directory of the build tree. Nothing is added to the machine's trust: a client trusts the CA
only when it is handed ca (PEM) or ca_der.

    made = certificates.make()
    made.ca, made.ca_der            # the CA's certificate
    made.good                       # Pair(cert, key): localhost and 127.0.0.1, signed by the CA
    made.other_name                 # signed by the CA for www.example.test only
    made.expired                    # like good, but valid only in EXPIRED_FROM..EXPIRED_ON
    made.self_signed                # like good, but signed by its own key
    made.issue(name, common_name, names)  # one more, signed by the CA: names as subjectAltName
                                    # ("DNS:127.0.0.1"), or None for a certificate without one
    made.remove()

Every certificate is for server authentication, with its names as subjectAltName entries
(DNS:localhost and an iPAddress entry for 127.0.0.1) and no source of revocation information.
"""

import collections
import os
import shutil
import subprocess

from .process import server_directory, write_file

OPENSSL = "openssl"
CA_NAME = "zepauth Test CA"
GOOD_NAMES = "DNS:localhost,IP:127.0.0.1"
OTHER_NAME = "www.example.test"
# The expired certificate's dates (openssl ca's form); the reports name the day it expired.
EXPIRED_FROM = "20240101000000Z"
EXPIRED_ON = "20250101000000Z"
EXPIRED_DATE = "2025-01-01"
DAYS = 30

Pair = collections.namedtuple("Pair", "cert key")

CA_CONFIG = """[ca]
default_ca = test_ca

[test_ca]
dir = {directory}
database = {directory}/index.txt
serial = {directory}/serial
new_certs_dir = {directory}/issued
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
email_in_dn = no

[anything]
commonName = supplied

[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


class ErrorFromOpenssl(Exception):
    pass


def run_openssl(*arguments, cwd):
    done = subprocess.run([OPENSSL] + list(arguments), cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if done.returncode != 0:
        raise ErrorFromOpenssl("openssl %s failed:\n%s"
                               % (" ".join(arguments), done.stdout.decode(errors="replace")))


class Certificates:
    def __init__(self, directory=None):
        self.directory = directory or server_directory("certificates")
        os.makedirs(os.path.join(self.directory, "issued"), exist_ok=True)
        write_file(os.path.join(self.directory, "index.txt"), "")
        write_file(os.path.join(self.directory, "serial"), "1000\n")
        self._config = write_file(os.path.join(self.directory, "ca.cnf"),
                                  CA_CONFIG.format(directory=self.directory))
        self.ca = self.path("ca.pem")
        self.ca_der = self.path("ca.der")
        self._make_ca()
        self.good = self._issue("good", "localhost", GOOD_NAMES)
        self.other_name = self._issue("other-name", OTHER_NAME, "DNS:" + OTHER_NAME)
        self.expired = self._issue("expired", "localhost", GOOD_NAMES,
                                   dates=["-startdate", EXPIRED_FROM, "-enddate", EXPIRED_ON])
        self.self_signed = self._self_signed("self-signed", "localhost", GOOD_NAMES)

    def path(self, name):
        return os.path.join(self.directory, name)

    def _openssl(self, *arguments):
        run_openssl(*arguments, cwd=self.directory)

    def _make_ca(self):
        key = self.path("ca.key")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                      "-out", self.ca, "-days", str(DAYS), "-subj", "/CN=" + CA_NAME,
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self._openssl("x509", "-in", self.ca, "-outform", "DER", "-out", self.ca_der)

    def _request(self, name, common_name):
        key, request = self.path(name + ".key"), self.path(name + ".csr")
        self._openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                      "-out", request, "-subj", "/CN=" + common_name)
        os.chmod(key, 0o644)  # the servers' unprivileged users read it
        return key, request

    def issue(self, name, common_name, names):
        """A certificate for server authentication signed by the CA, with names as its
        subjectAltName or none at all."""
        return self._issue(name, common_name, names)

    def _issue(self, name, common_name, names, dates=None):
        key, request = self._request(name, common_name)
        alternative = "subjectAltName = %s\n" % names if names else ""
        extensions = write_file(self.path(name + ".ext"), alternative)
        cert = self.path(name + ".pem")
        self._openssl("ca", "-batch", "-config", self._config, "-name", "test_ca",
                      "-cert", self.ca, "-keyfile", self.path("ca.key"), "-in", request,
                      "-out", cert, "-notext", "-extensions", "server",
                      "-extfile", self._with_server_section(extensions),
                      *(dates or ["-days", str(DAYS)]))
        return Pair(cert, key)

    def _with_server_section(self, extensions):
        # -extfile replaces the config's extensions: the server section and the names together.
        with open(extensions) as names:
            text = names.read()
        server = CA_CONFIG.split("[server]\n")[1]
        return write_file(extensions, "[server]\n" + server + text)

    def _self_signed(self, name, common_name, names):
        key, cert = self.path(name + ".key"), self.path(name + ".pem")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                      "-out", cert, "-days", str(DAYS), "-subj", "/CN=" + common_name,
                      "-addext", "subjectAltName=" + names,
                      "-addext", "extendedKeyUsage=serverAuth",
                      "-addext", "basicConstraints=critical,CA:FALSE")
        os.chmod(key, 0o644)
        return Pair(cert, key)

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


def make(directory=None):
    return Certificates(directory)

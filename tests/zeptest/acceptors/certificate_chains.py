"""Certificate chains made to order by openssl, for the tests of how zepcheck judges a chain:
a root, intermediates and server certificates with the extensions each test names, in a
fresh directory of the build tree. Nothing is added to the machine's trust.

    chains = certificate_chains.Chains()
    root = chains.root                                   # Issued(cert, key, name)
    inter = chains.issue("Inter", root, CA_EXTENSIONS)
    leaf = chains.issue("localhost", inter, SERVER_EXTENSIONS)
    chains.served(leaf, inter)                            # Pair for a server: chain file, key
    chains.crl(root, [revoked])                           # a DER CRL of root's naming revoked
    chains.remove()

Every certificate gets a serial drawn at random: under Wine, a revocation answer is kept in
the prefix for the issuer and serial, so a test whose certificate reused one would be answered
from a cache instead of from its source.
"""

import collections
import os
import secrets
import shutil
import subprocess

from .certificates import OPENSSL, Pair, run_openssl
from .process import server_directory, write_file

DAYS = 30
GOOD_NAMES = "DNS:localhost,IP:127.0.0.1"

CA_EXTENSIONS = ("basicConstraints=critical,CA:TRUE\n"
                 "keyUsage=critical,keyCertSign,cRLSign\n"
                 "subjectKeyIdentifier=hash\n")
SERVER_EXTENSIONS = ("basicConstraints=critical,CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=" + GOOD_NAMES + "\n")

# openssl ca's settings for a CRL of one issuer, its database written by crl().
CRL_CONFIG = """[ca]
default_ca = issuer

[issuer]
database = {directory}/index.txt
crlnumber = {directory}/crlnumber
certificate = {cert}
private_key = {key}
default_md = sha256
default_crl_days = 7
"""

Issued = collections.namedtuple("Issued", "cert key name")


class Chains:
    def __init__(self, directory=None):
        self.directory = directory or server_directory("chains")
        self.root = self.self_signed("zepauth Chain Root", CA_EXTENSIONS)

    def path(self, name):
        return os.path.join(self.directory, name)

    def _openssl(self, *arguments):
        run_openssl(*arguments, cwd=self.directory)

    def _key(self, name, bits):
        key = self.path(name + ".key")
        self._openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits,
                      "-out", key)
        os.chmod(key, 0o644)
        return key

    def self_signed(self, name, extensions, bits=2048, digest="sha256"):
        """A certificate signed by its own key, CN=name, with extensions (openssl's config
        lines)."""
        key = self._key(name, bits)
        cert = self.path(name + ".pem")
        config = write_file(self.path(name + ".cnf"),
                            "[req]\ndistinguished_name = dn\n[dn]\n[extensions]\n" + extensions)
        self._openssl("req", "-x509", "-new", "-key", key, "-out", cert, "-days", str(DAYS),
                      "-" + digest, "-subj", "/CN=" + name, "-set_serial", self._serial(),
                      "-config", config, "-extensions", "extensions")
        return Issued(cert, key, name)

    def issue(self, name, issuer, extensions, bits=2048, digest="sha256"):
        """A certificate for CN=name signed by issuer (an Issued), with extensions."""
        key = self._key(name, bits)
        request, cert = self.path(name + ".csr"), self.path(name + ".pem")
        self._openssl("req", "-new", "-key", key, "-out", request, "-subj", "/CN=" + name)
        config = write_file(self.path(name + ".ext"),
                            "[extensions]\n" + extensions +
                            "authorityKeyIdentifier=keyid\n")
        self._openssl("x509", "-req", "-in", request, "-CA", issuer.cert, "-CAkey", issuer.key,
                      "-out", cert, "-days", str(DAYS), "-" + digest, "-set_serial",
                      self._serial(), "-extfile", config, "-extensions", "extensions")
        return Issued(cert, key, name)

    def served(self, leaf, *intermediates):
        """The Pair a server loads: the leaf's certificate followed by the intermediates it
        sends, and the leaf's key."""
        chain = self.path(leaf.name + "-chain.pem")
        text = ""
        for issued in (leaf,) + intermediates:
            with open(issued.cert) as handle:
                text += handle.read()
        write_file(chain, text)
        return Pair(chain, leaf.key)

    def der(self, issued):
        """The DER form of a certificate, for a --cacert of one DER certificate or a CA file
        served by URL."""
        out = self.path(issued.name + ".der")
        self._openssl("x509", "-in", issued.cert, "-outform", "DER", "-out", out)
        return out

    def serial(self, issued):
        """The certificate's serial, in hex as openssl writes it."""
        done = subprocess.run([OPENSSL, "x509", "-in", issued.cert, "-noout", "-serial"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True,
                              timeout=60)
        return done.stdout.decode().strip().split("=", 1)[1]

    def crl(self, issuer, revoked):
        """A DER CRL signed by issuer (an Issued) that lists the certificates revoked."""
        directory = self.path("crl-" + secrets.token_hex(4))
        os.makedirs(directory)
        lines = "".join("R\t%s\t%s\t%s\tunknown\t/CN=%s\n"
                        % ("491231235959Z", "250101000000Z", self.serial(one), one.name)
                        for one in revoked)
        write_file(os.path.join(directory, "index.txt"), lines)
        write_file(os.path.join(directory, "crlnumber"), "01\n")
        config = write_file(os.path.join(directory, "ca.cnf"), CRL_CONFIG.format(
            directory=directory, cert=issuer.cert, key=issuer.key))
        pem, der = os.path.join(directory, "ca.crl.pem"), os.path.join(directory, "ca.crl")
        self._openssl("ca", "-gencrl", "-config", config, "-out", pem)
        self._openssl("crl", "-in", pem, "-outform", "DER", "-out", der)
        return der

    @staticmethod
    def _serial():
        return "0x%016x" % (secrets.randbits(63) | 1 << 62)

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)

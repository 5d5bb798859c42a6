// The decisions on the server's certificate: which of the platform's objections stand, the
// one that this run settles (an untrusted root given by --cacert), the name of an IP-literal
// host decided on its iPAddress entries alone, the reasons in words, and the TLS line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zepcheck/tls/certificate_verdict.h"
#include "zepcheck/tls/tls_summary.h"

namespace {

// The length is given because the address contains zero bytes, at the first of which a plain C
// string would end.
const std::string kLoopback("\x7f\0\0\x01", 4);
const std::string kIpv6Loopback = std::string(15, '\0') + "\x01";

// The facts that the other builders start from and change. Its dates enclose the "now" of the main
// table, 2026-12-25 12:00:00, and its addresses are raw bytes, 4 for IPv4 and 16 for IPv6.
CertificateFacts goodCertificate() {
    CertificateFacts facts;
    facts.subject = "CN=localhost";
    facts.issuer = "CN=zepauth Test CA";
    facts.commonName = "localhost";
    facts.notBefore = "2026-12-25 00:00:00";
    facts.notAfter = "2027-01-24 00:00:00";
    facts.dnsNames = {"localhost"};
    facts.ipAddresses = {kLoopback, kIpv6Loopback};
    return facts;
}

CertificateFacts otherName() {
    CertificateFacts facts = goodCertificate();
    facts.subject = "CN=www.example.test";
    facts.dnsNames = {"www.example.test"};
    facts.ipAddresses = {};
    return facts;
}

// Valid through 2024 only. The date test below relies on both ends to place a clock before, inside
// and after the range.
CertificateFacts expired() {
    CertificateFacts facts = goodCertificate();
    facts.notBefore = "2024-01-01 00:00:00";
    facts.notAfter = "2025-01-01 00:00:00";
    return facts;
}

// Sets the flag as well as equal names; the expected reason then speaks of a self-signed
// certificate and not of a CA to be fetched.
CertificateFacts selfSigned() {
    CertificateFacts facts = goodCertificate();
    facts.issuer = facts.subject;
    facts.selfSigned = true;
    return facts;
}

CertificateFacts withoutNames() {
    CertificateFacts facts = otherName();
    facts.dnsNames = {};
    facts.commonName = "legacy.example.test";
    return facts;
}

// A certificate made for an address by mistake: the address's text as DNS entries (or, with
// none, as the common name) and no IP-address entry.
CertificateFacts addressAsText(std::vector<std::string> dnsNames, const std::string& commonName) {
    CertificateFacts facts = goodCertificate();
    facts.subject = "CN=" + commonName;
    facts.commonName = commonName;
    facts.dnsNames = dnsNames;
    facts.ipAddresses = {};
    return facts;
}

// An escape sequence and a line break that, printed raw, could clear a terminal and forge a
// verdict line. Only the subject is replaced: the issuer remains "CN=localhost", so the reason
// that quotes the subject can be told from one that quotes the issuer.
CertificateFacts hostileSubject() {
    CertificateFacts facts = selfSigned();
    facts.subject = "CN=evil\x1b[2J\r\nverdict: accepted";
    return facts;
}

TEST(CertificateVerdictTest, DecidesWhichObjectionStandsAndSaysWhyInWords) {
    struct Case {
        const char* name;
        const char* host;
        CertificateFacts facts;
        uint32_t chainErrors;
        bool rootGiven;
        uint32_t policyError;
        const char* reason;  // empty: accepted
    };
    const uint32_t untrusted = kTrustUntrustedRoot;
    const Case cases[] = {
        {"a trusted chain by name", "localhost", goodCertificate(), 0, false, 0, ""},
        {"an IP literal in an iPAddress entry", "127.0.0.1", goodCertificate(), 0, false,
         kCertNameMismatch, ""},
        {"an IPv6 literal in an iPAddress entry", "::1", goodCertificate(), 0, false,
         kCertNameMismatch, ""},
        {"the root given by --cacert", "localhost", goodCertificate(), untrusted, true, 0, ""},
        {"the root given, Wine's IP-address mismatch", "127.0.0.1", goodCertificate(), untrusted,
         true, kCertNameMismatch, ""},
        {"the root given, the policy still objecting to it", "localhost", goodCertificate(),
         untrusted, true, kCertUntrustedRoot, ""},
        {"revocation not answered", "localhost", goodCertificate(),
         kTrustRevocationUnknown | kTrustRevocationOffline, false, kCryptRevocationOffline, ""},
        // The SSL policy is handed no name for an IP address, so it passes: its pass never
        // stands for one.
        {"an IP URL, its text only in a DNS entry", "127.0.0.1",
         addressAsText({"127.0.0.1"}, "server"), 0, false, 0,
         "the certificate names 127.0.0.1, not the IP address 127.0.0.1: an IP address "
         "matches only an IP-address entry (subjectAltName IP:127.0.0.1), never a DNS name, a "
         "wildcard or the common name that holds its text; the server needs a certificate with "
         "that entry"},
        {"an IP URL, a wildcard over its first part", "127.0.0.1",
         addressAsText({"*.0.0.1"}, "server"), untrusted, true, 0,
         "the certificate names *.0.0.1, not the IP address 127.0.0.1: an IP address matches "
         "only an IP-address entry (subjectAltName IP:127.0.0.1), never a DNS name, a wildcard "
         "or the common name that holds its text; the server needs a certificate with that "
         "entry"},
        {"an IP URL, its text only as the common name", "127.0.0.1", addressAsText({}, "127.0.0.1"),
         0, false, 0,
         "the certificate names 127.0.0.1, not the IP address 127.0.0.1: an IP address "
         "matches only an IP-address entry (subjectAltName IP:127.0.0.1), never a DNS name, a "
         "wildcard or the common name that holds its text; the server needs a certificate with "
         "that entry"},
        {"an IPv6 URL, its text only in a DNS entry", "::1", addressAsText({"::1"}, "::1"), 0,
         false, 0,
         "the certificate names ::1, not the IP address ::1: an IP address matches only an "
         "IP-address entry (subjectAltName IP:::1), never a DNS name, a wildcard or the common "
         "name that holds its text; the server needs a certificate with that entry"},
        {"an IP URL, another address's entry and the policy silent", "127.0.0.2", goodCertificate(),
         0, false, 0,
         "the certificate names localhost, 127.0.0.1, ::1, not 127.0.0.2: use a name that it "
         "names in the URL, or the server needs a certificate for 127.0.0.2"},
        {"an IPv4-mapped IPv6 URL is not its IPv4 address", "::ffff:127.0.0.1", goodCertificate(),
         0, false, 0,
         "the certificate names localhost, 127.0.0.1, ::1, not ::ffff:127.0.0.1: use a name "
         "that it names in the URL, or the server needs a certificate for ::ffff:127.0.0.1"},
        {"a name, the policy's pass stands", "localhost", addressAsText({"localhost"}, "x"), 0,
         false, 0, ""},
        {"another IP address", "127.0.0.2", goodCertificate(), 0, false, kCertNameMismatch,
         "the certificate names localhost, 127.0.0.1, ::1, not 127.0.0.2: use a name that it "
         "names in the URL, or the server needs a certificate for 127.0.0.2"},
        {"another name", "127.0.0.1", otherName(), untrusted, true, kCertNameMismatch,
         "the certificate names www.example.test, not 127.0.0.1: use a name that it names in "
         "the URL, or the server needs a certificate for 127.0.0.1"},
        {"a name given as the common name only", "localhost", withoutNames(), 0, false,
         kCertNameMismatch,
         "the certificate names legacy.example.test, not localhost: use a name that it names "
         "in the URL, or the server needs a certificate for localhost"},
        {"a name that only looks like an address", "127.0.0.1.example.test", goodCertificate(), 0,
         false, kCertNameMismatch,
         "the certificate names localhost, 127.0.0.1, ::1, not 127.0.0.1.example.test: use a "
         "name that it names in the URL, or the server needs a certificate for "
         "127.0.0.1.example.test"},
        {"an untrusted root", "127.0.0.1", goodCertificate(), untrusted, false, kCertUntrustedRoot,
         "it was issued by \"CN=zepauth Test CA\", which this machine does not trust: give its "
         "CA's certificate with --cacert FILE, or add it to the machine's trusted root "
         "certificates"},
        {"an untrusted root, found by the chain only", "127.0.0.1", goodCertificate(), untrusted,
         false, kCertNameMismatch,
         "it was issued by \"CN=zepauth Test CA\", which this machine does not trust: give its "
         "CA's certificate with --cacert FILE, or add it to the machine's trusted root "
         "certificates"},
        {"self-signed", "127.0.0.1", selfSigned(), untrusted, false, kCertUntrustedRoot,
         "it is self-signed by \"CN=localhost\", which this machine does not trust: if it is "
         "the right certificate, give it with --cacert FILE"},
        {"expired, the root given", "127.0.0.1", expired(), untrusted | kTrustNotTimeValid, true,
         kCertExpired, "it expired on 2025-01-01: the server needs a new certificate"},
        {"expired, and an IP-literal mismatch: the date stands", "127.0.0.1", expired(),
         kTrustNotTimeValid, false, kCertNameMismatch,
         "it expired on 2025-01-01: the server needs a new certificate"},
        {"revoked", "localhost", goodCertificate(), kTrustRevoked, false, kCryptRevoked,
         "it has been revoked by its issuer \"CN=zepauth Test CA\": the server needs a new "
         "certificate"},
        {"not for server authentication", "localhost", goodCertificate(), kTrustWrongUsage, false,
         kCertWrongUsage,
         "it is not a certificate for server authentication: the server needs one that is"},
        {"a bad signature", "localhost", goodCertificate(), kTrustBadSignature, false,
         kTrustBadSignaturePolicy,
         "its signature, or one in its chain, does not verify: the certificate was altered or "
         "is not from \"CN=zepauth Test CA\""},
        {"a partial chain", "localhost", goodCertificate(), kTrustPartialChain, false,
         kCertChaining,
         "it was issued by \"CN=zepauth Test CA\", which this machine does not trust: it has no "
         "certificate of that CA. If it is an intermediate CA, the server must send its "
         "certificate with its own (zepcheck fetches no missing certificate); if it is a root "
         "CA, give it with --cacert FILE, or add it to the machine's trusted root certificates"},
        {"an objection with no words of ours", "localhost", goodCertificate(), 0x00040000, false, 0,
         "the platform refused it (chain status 0x00040000, policy 0x00000000)"},
        {"a subject that carries control bytes", "localhost", hostileSubject(), untrusted, false,
         kCertUntrustedRoot,
         "it is self-signed by \"CN=evil\\x1b[2J\\x0d\\x0averdict: accepted\", which this "
         "machine does not trust: if it is the right certificate, give it with --cacert FILE"},
    };
    for (const Case& c : cases) {
        PlatformJudgement judgement;
        judgement.chainErrors = c.chainErrors;
        judgement.rootGiven = c.rootGiven;
        judgement.policyError = c.policyError;
        judgement.now = "2026-12-25 12:00:00";
        CertificateVerdict verdict = judgeCertificate(c.host, c.facts, judgement);
        EXPECT_EQ(verdict.accepted, c.reason[0] == '\0') << c.name;
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
    }
}

TEST(CertificateVerdictTest, NamesTheDateThatTheCertificateIsOutside) {
    struct Case {
        const char* now;
        const char* reason;
    };
    // The chain error is the same in each row and only the clock moves. The second is one second
    // past the end. In the third the certificate itself is within its dates, so the objection has
    // to come from another one in the chain, and the reason says so.
    const Case cases[] = {
        {"2023-06-01 00:00:00",
         "it is not valid before 2024-01-01: check the clock of this machine and of the server"},
        {"2025-01-01 00:00:01", "it expired on 2025-01-01: the server needs a new certificate"},
        {"2024-06-01 00:00:00",
         "a certificate of its chain is outside its dates: the server needs a new chain"},
    };
    for (const Case& c : cases) {
        PlatformJudgement judgement;
        judgement.chainErrors = kTrustNotTimeValid;
        judgement.now = c.now;
        EXPECT_EQ(judgeCertificate("localhost", expired(), judgement).reason, c.reason) << c.now;
    }
}

TEST(CertificateVerdictTest, NamesTheIssuerThatAPartialChainLacks) {
    PlatformJudgement judgement;
    judgement.chainErrors = kTrustPartialChain;
    judgement.rootSubject = "CN=zepauth Intermediate CA";
    judgement.topIssuer = "CN=zepauth Root CA";
    EXPECT_EQ(judgeCertificate("localhost", goodCertificate(), judgement).reason,
              "it was issued by \"CN=zepauth Root CA\", which this machine does not trust: it has "
              "no certificate of that CA. If it is an intermediate CA, the server must send its "
              "certificate with its own (zepcheck fetches no missing certificate); if it is a "
              "root CA, give it with --cacert FILE, or add it to the machine's trusted root "
              "certificates");
}

TEST(CertificateVerdictTest, SettlesOnlyAGivenRootAndUncheckedRevocation) {
    struct Case {
        uint32_t chainErrors;
        bool rootGiven;
        uint32_t remaining;
        bool ignoreUnknownCa;
    };
    // A given root removes only the untrusted-root bit: with kTrustNotTimeValid beside it, that
    // bit remains. Unanswered revocation is dropped with or without a root, while kTrustRevoked
    // always remains. The last row shows that giving a root is not enough for the policy to ignore
    // an unknown CA; the chain must also have reported an untrusted root.
    const Case cases[] = {
        {kTrustUntrustedRoot, true, 0, true},
        {kTrustUntrustedRoot, false, kTrustUntrustedRoot, false},
        {kTrustUntrustedRoot | kTrustNotTimeValid, true, kTrustNotTimeValid, true},
        {kTrustRevocationUnknown | kTrustRevocationOffline, false, 0, false},
        {kTrustRevoked, true, kTrustRevoked, false},
        {0, true, 0, false},
    };
    for (const Case& c : cases) {
        PlatformJudgement judgement;
        judgement.chainErrors = c.chainErrors;
        judgement.rootGiven = c.rootGiven;
        EXPECT_EQ(remainingChainErrors(judgement), c.remaining) << c.chainErrors;
        EXPECT_EQ(policyIgnoresUnknownCa(judgement), c.ignoreUnknownCa) << c.chainErrors;
    }
}

TEST(CertificateVerdictTest, SaysWhetherRevocationWasChecked) {
    struct Case {
        bool namesSource;
        uint32_t chainErrors;
        Revocation revocation;
    };
    const Case cases[] = {
        {false, 0, Revocation::NoSource},
        {false, kTrustRevocationUnknown, Revocation::NoSource},
        {true, 0, Revocation::Checked},
        {true, kTrustRevocationUnknown, Revocation::Unreachable},
        {true, kTrustRevocationOffline, Revocation::Unreachable},
    };
    for (const Case& c : cases) {
        CertificateFacts facts = goodCertificate();
        facts.namesRevocationSource = c.namesSource;
        PlatformJudgement judgement;
        judgement.chainErrors = c.chainErrors;
        EXPECT_EQ(revocationOf(facts, judgement), c.revocation) << c.namesSource << c.chainErrors;
    }
}

// The chain of the tests: the server's certificate, an intermediate CA, the root.
ChainElement leafElement() {
    ChainElement element;
    element.subject = "CN=localhost";
    element.issuer = "CN=zepauth Intermediate CA";
    element.hasBasicConstraints = true;
    element.hasKeyUsage = true;
    element.hasExtendedUsage = true;
    element.serverAuth = true;
    element.criticalExtensions = {"2.5.29.19", "2.5.29.15"};
    element.rsaKeyBits = 2048;
    element.signatureAlgorithm = "1.2.840.113549.1.1.11";  // sha256WithRSAEncryption
    return element;
}

ChainElement caElement(const std::string& subject, const std::string& issuer) {
    ChainElement element;
    element.subject = subject;
    element.issuer = issuer;
    element.selfSigned = subject == issuer;
    element.hasBasicConstraints = true;
    element.isCa = true;
    element.hasKeyUsage = true;
    element.keyCertSign = true;
    element.criticalExtensions = {"2.5.29.19", "2.5.29.15"};
    element.rsaKeyBits = 2048;
    element.signatureAlgorithm = "1.2.840.113549.1.1.11";
    return element;
}

ChainElement intermediateElement() {
    return caElement("CN=zepauth Intermediate CA", "CN=zepauth Test CA");
}

ChainElement rootElement() { return caElement("CN=zepauth Test CA", "CN=zepauth Test CA"); }

std::vector<ChainElement> fullChain() {
    return {leafElement(), intermediateElement(), rootElement()};
}

// A self-signed server certificate with keyCertSign and no basicConstraints, as a test
// server's quick certificate often is.
ChainElement pinnedElement() {
    ChainElement element = leafElement();
    element.issuer = element.subject;
    element.selfSigned = true;
    element.hasBasicConstraints = false;
    element.keyCertSign = true;
    element.criticalExtensions = {};
    return element;
}

struct ChainCase {
    const char* name;
    std::vector<ChainElement> chain;
    uint32_t policyError;
    const char* reason;  // empty: accepted
};

// Each element's own errors as the chain engine gives them; the chain's are their union.
PlatformJudgement judgementOf(const ChainCase& c, bool rootGiven, bool pinned) {
    PlatformJudgement judgement;
    judgement.chain = c.chain;
    for (const ChainElement& element : c.chain) {
        judgement.chainErrors |= element.errors;
    }
    judgement.rootGiven = rootGiven;
    judgement.pinned = pinned;
    judgement.policyError = c.policyError;
    judgement.now = "2026-12-25 12:00:00";
    return judgement;
}

void expectVerdicts(const ChainCase* cases, size_t count, bool rootGiven, bool pinned) {
    for (size_t i = 0; i < count; ++i) {
        const ChainCase& c = cases[i];
        CertificateFacts facts = goodCertificate();
        if (pinned) {
            facts = selfSigned();
        }
        CertificateVerdict verdict =
            judgeCertificate("localhost", facts, judgementOf(c, rootGiven, pinned));
        EXPECT_EQ(verdict.accepted, c.reason[0] == '\0') << c.name;
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
    }
}

ChainCase brokenCase(const char* name, size_t at, void (*broken)(ChainElement*), uint32_t errors,
                     uint32_t policyError, const char* reason) {
    ChainCase c{name, fullChain(), policyError, reason};
    broken(&c.chain[at]);
    c.chain[at].errors = errors;
    return c;
}

TEST(CertificateVerdictTest, NamesTheRuleAndTheCertificateOfTheChainThatBrokeIt) {
    // Wine's chain engine: CA:FALSE 0x410, no keyCertSign 0x10, a path too long 0x400 with
    // policy 0, an unknown critical extension 0x08000100 with CERT_E_CRITICAL.
    const ChainCase cases[] = {
        {"a chain whose rules all hold", fullChain(), 0, ""},
        brokenCase(
            "an intermediate with CA:FALSE", 1, [](ChainElement* e) { e->isCa = false; }, 0x410,
            kCertWrongUsage,
            "the intermediate certificate \"CN=zepauth Intermediate CA\" is not a CA certificate "
            "(its basicConstraints say CA:FALSE), so it may not issue the certificate below it: "
            "the server needs a chain whose CAs are CAs"),
        brokenCase(
            "an intermediate without basicConstraints", 1,
            [](ChainElement* e) {
                e->isCa = false;
                e->hasBasicConstraints = false;
            },
            0x400, 0,
            "the intermediate certificate \"CN=zepauth Intermediate CA\" is not a CA certificate "
            "(it has no basicConstraints CA:TRUE), so it may not issue the certificate below it: "
            "the server needs a chain whose CAs are CAs"),
        brokenCase(
            "an intermediate without keyCertSign", 1,
            [](ChainElement* e) { e->keyCertSign = false; }, kTrustWrongUsage, kCertWrongUsage,
            "the intermediate certificate \"CN=zepauth Intermediate CA\" may not sign "
            "certificates (its keyUsage lacks keyCertSign): the server needs a chain whose CAs "
            "may"),
        brokenCase(
            "a root without keyCertSign, the bit on the server's certificate", 2,
            [](ChainElement* e) { e->keyCertSign = false; }, 0, kCertWrongUsage,
            "it is not a certificate for server authentication: the server needs one that is"),
        brokenCase(
            "an intermediate for client authentication only", 1,
            [](ChainElement* e) {
                e->hasExtendedUsage = true;
                e->serverAuth = false;
            },
            kTrustWrongUsage, kCertWrongUsage,
            "the intermediate certificate \"CN=zepauth Intermediate CA\" is limited to uses "
            "other than server authentication (its extendedKeyUsage): the server needs a chain "
            "for server authentication"),
        brokenCase(
            "the server's certificate for client authentication only", 0,
            [](ChainElement* e) { e->serverAuth = false; }, kTrustWrongUsage, kCertWrongUsage,
            "it is not a certificate for server authentication: the server needs one that is"),
        brokenCase(
            "the root's path length exceeded", 2, [](ChainElement* e) { e->pathLength = 0; }, 0x400,
            0,
            "the root certificate \"CN=zepauth Test CA\" allows 0 intermediate CA certificates "
            "below it (its basicConstraints pathlen), and the chain has more: the server needs "
            "a chain within it"),
        brokenCase(
            "a path length that the chain keeps", 2, [](ChainElement* e) { e->pathLength = 1; }, 0,
            0, ""),
        brokenCase(
            "names outside an intermediate's name constraints", 0, [](ChainElement*) {}, 0x4000, 0,
            "the name constraints of a CA of its chain do not allow its names: that CA may not "
            "issue for them; the server needs a certificate from a CA that may"),
        brokenCase(
            "an unknown critical extension on the server's certificate", 0,
            [](ChainElement* e) { e->criticalExtensions.push_back("1.3.6.1.4.1.99999.1"); },
            0x08000100, kCertCritical,
            "it has a critical extension that this machine does not know (1.3.6.1.4.1.99999.1): "
            "a client must refuse it; the server needs a certificate without it"),
        brokenCase(
            "an unknown critical extension on the intermediate", 1,
            [](ChainElement* e) { e->criticalExtensions.push_back("1.2.3.4"); }, 0x08000100,
            kCertCritical,
            "the intermediate certificate \"CN=zepauth Intermediate CA\" has a critical "
            "extension that this machine does not know (1.2.3.4): a client must refuse it; the "
            "server needs a certificate without it"),
        brokenCase(
            "a critical extension that is known but refused", 0, [](ChainElement*) {},
            kTrustInvalidExtension, 0,
            "a certificate of its chain has a critical extension that this machine does not "
            "know or finds invalid: a client must refuse it; the server needs a chain without "
            "it"),
    };
    expectVerdicts(cases, sizeof cases / sizeof cases[0], false, false);

    ChainCase constrained{"names outside the intermediate's constraints", fullChain(), 0,
                          "the name constraints of the intermediate certificate \"CN=zepauth "
                          "Intermediate CA\" do not allow its names: that CA may not issue for "
                          "them; the server needs a certificate from a CA that may"};
    constrained.chain[0].errors = 0x4000;
    constrained.chain[1].hasNameConstraints = true;
    ChainCase constrainedFlagged = constrained;  // Wine flags the CA that has them
    constrainedFlagged.name = "names outside the constraints, the CA flagged";
    constrainedFlagged.chain[0].errors = 0;
    constrainedFlagged.chain[1].errors = 0x4000;
    ChainCase constrainedBelow{"an intermediate's names outside the root's constraints",
                               fullChain(), 0,
                               "the name constraints of the root certificate \"CN=zepauth Test "
                               "CA\" do not allow the names of the intermediate certificate "
                               "\"CN=zepauth Intermediate CA\": that CA may not issue for them; "
                               "the server needs a certificate from a CA that may"};
    constrainedBelow.chain[1].errors = 0x800;
    constrainedBelow.chain[2].hasNameConstraints = true;
    ChainCase longPath{"an intermediate's path length of 0 with one below it",
                       {leafElement(), caElement("CN=Issuing CA", "CN=zepauth Intermediate CA"),
                        intermediateElement(), rootElement()},
                       0,
                       "the intermediate certificate \"CN=zepauth Intermediate CA\" allows 0 "
                       "intermediate CA certificates below it (its basicConstraints pathlen), "
                       "and the chain has more: the server needs a chain within it"};
    longPath.chain[2].pathLength = 0;
    longPath.chain[1].errors = 0x400;
    ChainCase hostile{"an intermediate's subject with control bytes", fullChain(), 0,
                      "the intermediate certificate \"CN=evil\\x1b[2J\" is not a CA certificate "
                      "(its basicConstraints say CA:FALSE), so it may not issue the certificate "
                      "below it: the server needs a chain whose CAs are CAs"};
    hostile.chain[1].subject = "CN=evil\x1b[2J";
    hostile.chain[1].isCa = false;
    hostile.chain[1].errors = 0x410;
    const ChainCase more[] = {constrained, constrainedFlagged, constrainedBelow, longPath, hostile};
    expectVerdicts(more, sizeof more / sizeof more[0], false, false);
}

// A root without basicConstraints is a CA to the chain engine by being a trusted root (Wine sets
// no bit on it): a fault of the leaf's, on the leaf's element, is the leaf's, and the same root
// over a good leaf stands.
TEST(CertificateVerdictTest, JudgesEachCertificateOnItsOwnBits) {
    ChainElement bareRoot = rootElement();
    bareRoot.hasBasicConstraints = false;
    bareRoot.isCa = false;
    bareRoot.criticalExtensions = {"2.5.29.15"};
    ChainElement directLeaf = leafElement();
    directLeaf.issuer = bareRoot.subject;
    ChainElement clientLeaf = directLeaf;
    clientLeaf.serverAuth = false;
    clientLeaf.errors = kTrustWrongUsage;  // Wine: the requested usage, on the server's element
    ChainElement clientLeafBelowCa = leafElement();
    clientLeafBelowCa.serverAuth = false;
    clientLeafBelowCa.errors = kTrustWrongUsage;
    ChainElement clientCa = intermediateElement();
    clientCa.hasExtendedUsage = true;
    clientCa.serverAuth = false;
    ChainElement keyUsageLeaf = directLeaf;
    keyUsageLeaf.errors = kTrustWrongUsage;
    ChainElement noSignRoot = bareRoot;
    noSignRoot.keyCertSign = false;
    const ChainCase cases[] = {
        {"a root without basicConstraints over a good leaf", {directLeaf, bareRoot}, 0, ""},
        {"a root without basicConstraints over a leaf for client authentication only",
         {clientLeaf, bareRoot},
         kCertWrongUsage,
         "it is not a certificate for server authentication: the server needs one that is"},
        {"the same with an intermediate between them",
         {clientLeafBelowCa, intermediateElement(), bareRoot},
         kCertWrongUsage,
         "it is not a certificate for server authentication: the server needs one that is"},
        {"an intermediate for client authentication only, the bit on the leaf alone",
         {clientLeafBelowCa, clientCa, rootElement()},
         kCertWrongUsage,
         "it is not a certificate for server authentication: the server needs one that is"},
        {"a root without keyCertSign, the leaf's bit its own",
         {keyUsageLeaf, noSignRoot},
         kCertWrongUsage,
         "it is not a certificate for server authentication: the server needs one that is"},
    };
    expectVerdicts(cases, sizeof cases / sizeof cases[0], false, false);
}

// An engine that sets a rule's bit on the chain and on no element still gets the rule named,
// by the extensions of the certificate that breaks it.
TEST(CertificateVerdictTest, ABitOnTheChainAloneIsReadFromTheExtensions) {
    ChainCase c{"an intermediate with CA:FALSE, the bit on no element", fullChain(),
                kCertWrongUsage,
                "the intermediate certificate \"CN=zepauth Intermediate CA\" is not a CA "
                "certificate (its basicConstraints say CA:FALSE), so it may not issue the "
                "certificate below it: the server needs a chain whose CAs are CAs"};
    c.chain[1].isCa = false;
    PlatformJudgement judgement = judgementOf(c, false, false);
    judgement.chainErrors = 0x410;
    EXPECT_EQ(judgeCertificate("localhost", goodCertificate(), judgement).reason, c.reason);
    // The bit on the leaf's element is the leaf's, though the chain has it too.
    c.chain[0].errors = 0x410;
    judgement = judgementOf(c, false, false);
    EXPECT_EQ(judgeCertificate("localhost", goodCertificate(), judgement).reason,
              "it is not a certificate for server authentication: the server needs one that is");
}

TEST(CertificateVerdictTest, APinnedSelfSignedCertificateNeedsNoCaRules) {
    ChainElement pinned = pinnedElement();
    pinned.errors = kTrustWrongUsage;  // Wine: keyCertSign without CA:TRUE
    ChainElement noConstraints = pinnedElement();
    noConstraints.errors = kTrustInvalidBasicConstraints;
    ChainElement clientOnly = pinnedElement();
    clientOnly.serverAuth = false;
    clientOnly.errors = kTrustWrongUsage;
    ChainElement noUsages = pinnedElement();
    noUsages.hasExtendedUsage = false;
    noUsages.serverAuth = false;
    noUsages.errors = kTrustWrongUsage;
    ChainElement expiredPin = pinnedElement();
    expiredPin.errors = kTrustWrongUsage | kTrustNotTimeValid;
    ChainElement criticalPin = pinnedElement();
    criticalPin.criticalExtensions.push_back("1.3.6.1.4.1.99999.1");
    criticalPin.errors = kTrustWrongUsage | kTrustUnsupportedCriticalExtension |
                         kTrustInvalidExtension;  // Wine: 0x08000100 with CERT_E_CRITICAL
    const ChainCase cases[] = {
        {"keyCertSign, no CA:TRUE", {pinned}, kCertWrongUsage, ""},
        {"no basicConstraints", {noConstraints}, 0, ""},
        {"no extendedKeyUsage", {noUsages}, kCertWrongUsage, ""},
        {"an extendedKeyUsage without serverAuth",
         {clientOnly},
         kCertWrongUsage,
         "it is not a certificate for server authentication: the server needs one that is"},
        {"outside its dates",
         {expiredPin},
         kCertWrongUsage,
         "a certificate of its chain is outside its dates: the server needs a new chain"},
        {"an unknown critical extension, in the words of a chain's",
         {criticalPin},
         kCertCritical,
         "it has a critical extension that this machine does not know (1.3.6.1.4.1.99999.1): a "
         "client must refuse it; the server needs a certificate without it"},
        {"another name",
         {pinned},
         kCertNameMismatch,
         "the certificate names localhost, 127.0.0.1, ::1, not localhost: use a name that it "
         "names in the URL, or the server needs a certificate for localhost"},
    };
    expectVerdicts(cases, sizeof cases / sizeof cases[0], true, true);
    // Not given by --cacert, the same certificate is an untrusted self-signed one.
    ChainElement untrusted = pinnedElement();
    untrusted.errors = kTrustWrongUsage | kTrustUntrustedRoot;
    const ChainCase notGiven[] = {
        {"not given",
         {untrusted},
         kCertUntrustedRoot,
         "it is self-signed by \"CN=localhost\", which this machine does not trust: if it is "
         "the right certificate, give it with --cacert FILE"},
    };
    PlatformJudgement judgement = judgementOf(notGiven[0], false, false);
    EXPECT_EQ(judgeCertificate("localhost", selfSigned(), judgement).reason, notGiven[0].reason);
}

TEST(CertificateVerdictTest, NamesTheMissingIssuerAndWhereTheCertificateSaysItIs) {
    ChainElement leaf = leafElement();
    leaf.errors = kTrustPartialChain;
    ChainElement leafWithUrl = leaf;
    leafWithUrl.issuerUrl = "http://127.0.0.1:9/intermediate.der";
    ChainElement hostileUrl = leaf;
    hostileUrl.issuerUrl = "http://x/\x1b[2J";
    ChainElement intermediate = caElement("CN=zepauth Intermediate CA", "CN=zepauth Other CA");
    intermediate.errors = kTrustPartialChain;
    const char* const tail =
        "If it is an intermediate CA, the server must send its certificate with its own "
        "(zepcheck fetches no missing certificate";
    const char* const rootTail =
        "); if it is a root CA, give it with --cacert FILE, or add it to the machine's trusted "
        "root certificates";
    struct Case {
        const char* name;
        std::vector<ChainElement> chain;
        std::string reason;
    };
    const std::string prefix =
        "it was issued by \"CN=zepauth Intermediate CA\", which this machine does not trust: it "
        "has no certificate of that CA. ";
    const Case cases[] = {
        {"no intermediate sent", {leaf}, prefix + tail + rootTail},
        {"no intermediate sent, its URL given",
         {leafWithUrl},
         prefix + tail +
             "; its certificate says that it is at http://127.0.0.1:9/intermediate.der" + rootTail},
        {"a URL with control bytes",
         {hostileUrl},
         prefix + tail + "; its certificate says that it is at http://x/\\x1b[2J" + rootTail},
        {"the intermediate sent, its issuer missing",
         {leafElement(), intermediate},
         std::string("the intermediate certificate \"CN=zepauth Intermediate CA\", which the "
                     "server sent, was issued by \"CN=zepauth Other CA\", which this machine "
                     "does not trust: it has no certificate of that CA. ") +
             tail + rootTail},
    };
    for (const Case& c : cases) {
        PlatformJudgement judgement;
        judgement.chain = c.chain;
        judgement.chainErrors = kTrustPartialChain;
        judgement.policyError = kCertChaining;
        EXPECT_EQ(judgeCertificate("localhost", goodCertificate(), judgement).reason, c.reason)
            << c.name;
    }
}

TEST(CertificateVerdictTest, RevocationOfATrustedChain) {
    struct Case {
        const char* name;
        size_t sourceAt;  // the element that names a source; 3: none
        size_t errorsAt;
        uint32_t errors;
        Revocation revocation;
        const char* reason;  // empty: accepted
    };
    const Case cases[] = {
        {"not revoked", 0, 0, 0, Revocation::Checked, ""},
        {"the intermediate's source, not revoked", 1, 1, 0, Revocation::Checked, ""},
        {"no source: an issuer URL is none", 3, 0, 0, Revocation::NoSource, ""},
        {"only the root names one: its revocation is not checked", 2, 0, 0, Revocation::NoSource,
         ""},
        {"its source offline (Wine)", 0, 0, kTrustRevocationOffline, Revocation::Unreachable, ""},
        {"its status unknown", 0, 0, kTrustRevocationUnknown | kTrustRevocationOffline,
         Revocation::Unreachable, ""},
        {"the server's certificate revoked", 0, 0, kTrustRevoked, Revocation::Checked,
         "it has been revoked by its issuer \"CN=zepauth Test CA\": the server needs a new "
         "certificate"},
        {"the intermediate revoked", 1, 1, kTrustRevoked, Revocation::Checked,
         "the intermediate certificate \"CN=zepauth Intermediate CA\" has been revoked by its "
         "issuer \"CN=zepauth Test CA\": the server needs a chain without it"},
    };
    for (const Case& c : cases) {
        PlatformJudgement judgement;
        judgement.chain = fullChain();
        judgement.chain[0].issuerUrl = "http://127.0.0.1:9/ca.der";
        if (c.sourceAt < 3) {
            judgement.chain[c.sourceAt].namesRevocationSource = true;
        }
        judgement.chain[c.errorsAt].errors = c.errors;
        judgement.chainErrors = c.errors;
        CertificateFacts facts = goodCertificate();
        EXPECT_EQ(chainNamesRevocationSource(facts, judgement), c.sourceAt < 2) << c.name;
        EXPECT_EQ(revocationOf(facts, judgement), c.revocation) << c.name;
        CertificateVerdict verdict = judgeRevocation(facts, judgement);
        EXPECT_EQ(verdict.accepted, c.reason[0] == '\0') << c.name;
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
    }
}

TEST(CertificateVerdictTest, NamesTheWeakCertificatesOfTheChain) {
    struct Case {
        const char* name;
        size_t at;
        unsigned rsaKeyBits;
        const char* signatureAlgorithm;
        std::vector<std::string> weaknesses;
    };
    const Case cases[] = {
        {"a strong chain", 0, 2048, "1.2.840.113549.1.1.11", {}},
        {"an ECDSA key", 0, 0, "1.2.840.10045.4.3.2", {}},
        {"the server's RSA-1024 key",
         0,
         1024,
         "1.2.840.113549.1.1.11",
         {"the server's certificate has an RSA key of 1024 bits"}},
        {"the server's certificate signed with SHA-1",
         0,
         2048,
         "1.2.840.113549.1.1.5",
         {"the server's certificate is signed with SHA-1"}},
        {"the intermediate signed with MD5",
         1,
         2048,
         "1.2.840.113549.1.1.4",
         {"the intermediate certificate \"CN=zepauth Intermediate CA\" is signed with MD5"}},
        {"the intermediate by ECDSA with SHA-1 and RSA-1024",
         1,
         1024,
         "1.2.840.10045.4.1",
         {"the intermediate certificate \"CN=zepauth Intermediate CA\" has an RSA key of 1024 "
          "bits",
          "the intermediate certificate \"CN=zepauth Intermediate CA\" is signed with SHA-1"}},
        {"the root's own SHA-1 signature: nobody checks it", 2, 4096, "1.2.840.113549.1.1.5", {}},
        {"the root's RSA-1024 key",
         2,
         1024,
         "1.2.840.113549.1.1.11",
         {"the root certificate \"CN=zepauth Test CA\" has an RSA key of 1024 bits"}},
    };
    for (const Case& c : cases) {
        std::vector<ChainElement> chain = fullChain();
        chain[c.at].rsaKeyBits = c.rsaKeyBits;
        chain[c.at].signatureAlgorithm = c.signatureAlgorithm;
        EXPECT_EQ(weaknessesOf(chain), c.weaknesses) << c.name;
    }
    EXPECT_EQ(weakSignatureHash("1.3.14.3.2.29"), "SHA-1");
    EXPECT_EQ(weakSignatureHash("1.2.840.10040.4.3"), "SHA-1");
    EXPECT_EQ(weakSignatureHash("1.2.840.113549.1.1.2"), "MD2");
    EXPECT_EQ(weakSignatureHash("1.2.840.113549.1.1.12"), "");

    TlsSummary summary;
    summary.protocol = 0x00000800;
    summary.cipherSuite = "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384";
    summary.certificate = goodCertificate();
    summary.weaknesses = {"the server's certificate has an RSA key of 1024 bits",
                          "the server's certificate is signed with SHA-1"};
    EXPECT_EQ(tlsLine(summary),
              "TLS 1.2, TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384; certificate \"CN=localhost\", "
              "issued by \"CN=zepauth Test CA\", expires 2027-01-24; verified, revocation not "
              "checked: the certificate names no source for it; weak: the server's certificate "
              "has an RSA key of 1024 bits, the server's certificate is signed with SHA-1: "
              "clients with stricter rules may refuse it (RSA keys under 2048 bits; SHA-1 and "
              "MD5 signatures, RFC 9155)");
    EXPECT_EQ(tlsLine(summary, true).find("weak"), std::string::npos);
    EXPECT_EQ(tlsLine(summary).find("RFC 8996"), std::string::npos) << "TLS 1.2 is no fault";
}

TEST(TlsSummaryTest, TlsOneZeroAndOneOneAreNamedAsDeprecatedWhateverTheVerdict) {
    struct Case {
        uint32_t protocol;  // SP_PROT_*: the server's or the client's bit
        const char* deprecated;
    };
    const Case cases[] = {
        {0x00000080, "TLS 1.0"}, {0x00000040, "TLS 1.0"}, {0x00000200, "TLS 1.1"},
        {0x00000100, "TLS 1.1"}, {0x00000800, nullptr},   {0x00002000, nullptr},
    };
    for (const Case& c : cases) {
        TlsSummary summary;
        summary.protocol = c.protocol;
        summary.cipherSuite = "TLS_RSA_WITH_AES_128_CBC_SHA";
        summary.certificate = goodCertificate();
        for (bool refused : {false, true}) {
            std::string line = tlsLine(summary, refused);
            if (c.deprecated == nullptr) {
                EXPECT_EQ(line.find("deprecated"), std::string::npos) << line;
                continue;
            }
            EXPECT_NE(line.find(std::string("; deprecated: ") + c.deprecated +
                                ", which RFC 8996 deprecates (with TLS 1.0 and 1.1): clients "
                                "with stricter rules refuse it; have the server offer TLS 1.2 "
                                "or 1.3"),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find(refused ? "; REFUSED" : "; verified, "), std::string::npos)
                << "the machine's verdict stands: " << line;
        }
    }
}

TEST(TlsSummaryTest, OneLineSaysWhatTheSetupEstablished) {
    TlsSummary summary;
    summary.protocol = 0x00000800;  // SP_PROT_TLS1_2_CLIENT
    summary.cipherSuite = "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384";
    summary.certificate = goodCertificate();
    struct Case {
        const char* name;
        bool verified;
        Revocation revocation;
        bool asked;
        const char* tail;
    };
    const Case cases[] = {
        {"no revocation source", true, Revocation::NoSource, false,
         "verified, revocation not checked: the certificate names no source for it"},
        {"revocation checked", true, Revocation::Checked, false, "verified, revocation checked"},
        {"revocation unanswered within its budget", true, Revocation::TimedOut, false,
         "verified, revocation not checked: its source did not answer within 4 s"},
        {"revocation source unreachable", true, Revocation::Unreachable, false,
         "verified, revocation not checked: its source could not be reached"},
        {"no time left under --timeout to ask the source", true, Revocation::NoTimeLeft, false,
         "verified, revocation not checked: --timeout left no time to ask its source"},
        {"--insecure", false, Revocation::NoSource, false, "NOT verified (--insecure)"},
        {"a client certificate asked for", true, Revocation::Checked, true,
         "verified, revocation checked; the server asked for a client certificate and got "
         "none"},
    };
    summary.revocationBudgetSeconds = 4;
    for (const Case& c : cases) {
        summary.verified = c.verified;
        summary.revocation = c.revocation;
        summary.clientCertificateAsked = c.asked;
        EXPECT_EQ(tlsLine(summary),
                  "TLS 1.2, TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384; certificate \"CN=localhost\", "
                  "issued by \"CN=zepauth Test CA\", expires 2027-01-24; " +
                      std::string(c.tail))
            << c.name;
    }
    summary.certificate = hostileSubject();
    EXPECT_EQ(tlsLine(summary).find('\x1b'), std::string::npos);
}

TEST(TlsSummaryTest, SaysWhichSchannelSettingsWereTaken) {
    TlsSummary summary;
    summary.protocol = 0x00000800;
    summary.cipherSuite = "TLS_AES_128_GCM_SHA256";
    summary.certificate = goodCertificate();
    summary.clientCertificateAsked = true;
    const char* const cases[][2] = {
        {"", "got none"},
        {"SCH_CREDENTIALS", "got none; Schannel settings SCH_CREDENTIALS"},
        {"SCHANNEL_CRED",
         "got none; Schannel settings SCHANNEL_CRED (the legacy ones: no TLS 1.3)"},
    };
    for (const auto& c : cases) {
        summary.settings = c[0];
        std::string line = tlsLine(summary);
        std::string tail = c[1];
        ASSERT_GE(line.size(), tail.size()) << c[0];
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << c[0];
    }
}

TEST(TlsSummaryTest, NamesEachProtocolOfEitherSide) {
    struct Case {
        uint32_t protocol;
        const char* name;
    };
    // TLS 1.0 and TLS 1.3 come twice because the client and the server side have a bit each, and
    // both must give the same name. A value that is not known is shown in hexadecimal without
    // leading zeros, 0x00040000 as "0x40000".
    const Case cases[] = {{0x00000080, "TLS 1.0"}, {0x00000040, "TLS 1.0"},
                          {0x00000200, "TLS 1.1"}, {0x00000800, "TLS 1.2"},
                          {0x00002000, "TLS 1.3"}, {0x00001000, "TLS 1.3"},
                          {0x00000020, "SSL 3.0"}, {0x00040000, "protocol 0x40000"}};
    for (const Case& c : cases) {
        EXPECT_EQ(protocolName(c.protocol), c.name) << c.protocol;
    }
}

}  // namespace

// The decisions on the server's certificate: which of the platform's objections stand, the
// one that this run settles (an untrusted root given by --cacert), the name of an IP-literal
// host decided on its iPAddress entries alone, the reasons in words, and the TLS line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zepcheck/tls/certificate_verdict.h"
#include "zepcheck/tls/tls_summary.h"

namespace {

const std::string kLoopback("\x7f\0\0\x01", 4);
const std::string kIpv6Loopback = std::string(15, '\0') + "\x01";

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

CertificateFacts expired() {
    CertificateFacts facts = goodCertificate();
    facts.notBefore = "2024-01-01 00:00:00";
    facts.notAfter = "2025-01-01 00:00:00";
    return facts;
}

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
         "certificate of that CA; give it with --cacert FILE, or add it to the machine's "
         "trusted root certificates (an intermediate CA the server must send itself)"},
        {"an objection with no words of ours", "localhost", goodCertificate(), 0x00002000, false, 0,
         "the platform refused it (chain status 0x00002000, policy 0x00000000)"},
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
              "no certificate of that CA; give it with --cacert FILE, or add it to the machine's "
              "trusted root certificates (an intermediate CA the server must send itself)");
}

TEST(CertificateVerdictTest, SettlesOnlyAGivenRootAndUncheckedRevocation) {
    struct Case {
        uint32_t chainErrors;
        bool rootGiven;
        uint32_t remaining;
        bool ignoreUnknownCa;
    };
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
        {true, kTrustRevocationUnknown, Revocation::Unknown},
        {true, kTrustRevocationOffline, Revocation::Unknown},
    };
    for (const Case& c : cases) {
        CertificateFacts facts = goodCertificate();
        facts.namesRevocationSource = c.namesSource;
        PlatformJudgement judgement;
        judgement.chainErrors = c.chainErrors;
        EXPECT_EQ(revocationOf(facts, judgement), c.revocation) << c.namesSource << c.chainErrors;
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
        {"revocation unanswered", true, Revocation::Unknown, false,
         "verified, revocation not checked: its source did not answer"},
        {"--insecure", false, Revocation::NoSource, false, "NOT verified (--insecure)"},
        {"a client certificate asked for", true, Revocation::Checked, true,
         "verified, revocation checked; the server asked for a client certificate and got "
         "none"},
    };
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
    const Case cases[] = {{0x00000080, "TLS 1.0"}, {0x00000040, "TLS 1.0"},
                          {0x00000200, "TLS 1.1"}, {0x00000800, "TLS 1.2"},
                          {0x00002000, "TLS 1.3"}, {0x00001000, "TLS 1.3"},
                          {0x00000020, "SSL 3.0"}, {0x00040000, "protocol 0x40000"}};
    for (const Case& c : cases) {
        EXPECT_EQ(protocolName(c.protocol), c.name) << c.protocol;
    }
}

}  // namespace

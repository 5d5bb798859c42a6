#include "zepcheck/tls_summary.h"

#include <stdio.h>

#include "zepcheck/text.h"

namespace {

// Applies to the cipher suite, the subject and the issuer separately, so that one long name does
// not push out the others.
const size_t kShownName = 200;

struct ProtocolName {
    uint32_t bits;  // the server's and the client's SP_PROT_* bit
    const char* name;
};

// Each mask joins two bits: TLS 1.2 is 0x400 for a server and 0x800 for a client, together 0xc00.
const ProtocolName kProtocols[] = {
    {0x0000000c, "SSL 2.0"}, {0x00000030, "SSL 3.0"}, {0x000000c0, "TLS 1.0"},
    {0x00000300, "TLS 1.1"}, {0x00000c00, "TLS 1.2"}, {0x00003000, "TLS 1.3"},
};

// The default case also serves NoSource, the value that a summary starts with.
std::string revocationText(Revocation revocation) {
    switch (revocation) {
        case Revocation::Checked:
            return "revocation checked";
        case Revocation::Unknown:
            return "revocation not checked: its source did not answer";
        default:
            return "revocation not checked: the certificate names no source for it";
    }
}

}  // namespace

const char kInsecureWarning[] =
    "warning: --insecure: the server's certificate is not verified; anyone between zepcheck "
    "and the server could have answered";

// The first row that shares a bit wins: 0x800 meets 0xc00 and gives "TLS 1.2". Zero matches no row
// and gives "protocol 0x0".
std::string protocolName(uint32_t protocol) {
    for (const ProtocolName& known : kProtocols) {
        if ((protocol & known.bits) != 0) {
            return known.name;
        }
    }
    char text[32];
    snprintf(text, sizeof text, "protocol 0x%x", protocol);
    return text;
}

std::string tlsLine(const TlsSummary& summary) {
    const CertificateFacts& certificate = summary.certificate;
    std::string line = protocolName(summary.protocol) + ", " +
                       printable(summary.cipherSuite, kShownName) + "; certificate \"" +
                       printable(certificate.subject, kShownName) + "\", issued by \"" +
                       printable(certificate.issuer, kShownName) + "\", expires " +
                       dayOf(certificate.notAfter) + "; ";
    line += summary.verified ? "verified, " + revocationText(summary.revocation)
                             : "NOT verified (--insecure)";
    if (summary.clientCertificateAsked) {
        line += "; the server asked for a client certificate and got none";
    }
    return line;
}

/*
 * Turns the results of a TLS setup into report text: one line for a whole summary, a name for a
 * protocol value and words for an SSPI status. tlsLine() starts with the protocol, cipher suite
 * and certificate, then appends clauses built by small helpers; those for weaknesses and
 * deprecation return an empty string when there is nothing to warn of. Names and status words come
 * from constant tables, and a value that no row matches is shown as its number. Nothing is kept
 * between calls, so their order does not matter.
 */
#include "zepcheck/tls/tls_summary.h"

#include <stdio.h>

#include "zepcheck/text/text.h"

namespace {

struct ProtocolName {
    uint32_t bits;  // the server's and the client's SP_PROT_* bit
    const char* name;
};

// Each mask joins two bits, so the value of either side matches: 0x800 & 0xc00 is not zero and
// gives "TLS 1.2". The first matching row wins, so a value with bits of several versions gets the
// oldest name.
const ProtocolName kProtocols[] = {
    {0x0000000c, "SSL 2.0"}, {0x00000030, "SSL 3.0"}, {0x000000c0, "TLS 1.0"},
    {0x00000300, "TLS 1.1"}, {0x00000c00, "TLS 1.2"}, {0x00003000, "TLS 1.3"},
};

struct StatusText {
    uint32_t status;
    const char* name;
    const char* words;
};

// The words end without a full stop because tlsStatusText() puts the name and number in brackets
// after them.
const StatusText kStatuses[] = {
    {0x80090331, "SEC_E_ALGORITHM_MISMATCH",
     "zepcheck and the server share no TLS version or cipher suite that this machine allows"},
    {0x80090326, "SEC_E_ILLEGAL_MESSAGE",
     "the server sent a TLS message that is not allowed here, or an alert: it refused the "
     "handshake"},
    {0x80090308, "SEC_E_INVALID_TOKEN",
     "what the server sent is not TLS: is this an http:// port?"},
    {0x80090330, "SEC_E_DECRYPT_FAILURE", "a TLS record could not be decrypted"},
    {0x8009030F, "SEC_E_MESSAGE_ALTERED", "a TLS record failed its integrity check"},
    {0x80090302, "SEC_E_UNSUPPORTED_FUNCTION",
     "the TLS version that the server wants is disabled on this machine"},
    {0x8009030E, "SEC_E_NO_CREDENTIALS", "the TLS package has no credentials to use"},
    {0x80090304, "SEC_E_INTERNAL_ERROR", "the TLS package failed inside"},
    {0x80090305, "SEC_E_SECPKG_NOT_FOUND",
     "this machine has no TLS package (Schannel; under Wine it needs libgnutls30:i386)"},
    {0x80090327, "SEC_E_CERT_UNKNOWN", "the server's certificate could not be read"},
    {0x80090322, "SEC_E_WRONG_PRINCIPAL", "the server's certificate is for another name"},
    {0x80090325, "SEC_E_UNTRUSTED_ROOT", "the server's certificate is not trusted"},
    {0x80090328, "SEC_E_CERT_EXPIRED", "the server's certificate has expired"},
};

std::string revocationText(const TlsSummary& summary) {
    switch (summary.revocation) {
        case Revocation::Checked:
            return "revocation checked";
        case Revocation::TimedOut:
            // checkRevocation() rounds its budget up to whole seconds, so 1500 ms is shown as 2 s
            // and a part of a second does not become 0 s.
            return "revocation not checked: its source did not answer within " +
                   std::to_string(summary.revocationBudgetSeconds) + " s";
        case Revocation::Unreachable:
            return "revocation not checked: its source could not be reached";
        case Revocation::NoTimeLeft:
            return "revocation not checked: --timeout left no time to ask its source";
        default:
            return "revocation not checked: the certificate names no source for it";
    }
}

// The machine's verdict stands; the line only warns of what stricter clients refuse.
std::string weaknessText(const std::vector<std::string>& weaknesses) {
    if (weaknesses.empty()) {
        return "";
    }
    std::string text = "; weak: ";
    for (size_t i = 0; i < weaknesses.size(); ++i) {
        text += (i == 0 ? "" : ", ") + weaknesses[i];
    }
    return text +
           ": clients with stricter rules may refuse it (RSA keys under 2048 bits; SHA-1 and "
           "MD5 signatures, RFC 9155)";
}

// TLS 1.0 and 1.1, which RFC 8996 deprecates: the machine took them, and its verdict stands,
// but stricter clients and servers refuse them.
const uint32_t kDeprecatedProtocols = 0x000000c0 | 0x00000300;

std::string deprecationText(uint32_t protocol) {
    // The mask comes to 0x3c0: 0x200 (TLS 1.1) goes on to the warning, while 0x800 (TLS 1.2) and a
    // protocol still at 0 add nothing.
    if ((protocol & kDeprecatedProtocols) == 0) {
        return "";
    }
    return "; deprecated: " + protocolName(protocol) +
           ", which RFC 8996 deprecates (with TLS 1.0 and 1.1): clients with stricter rules "
           "refuse it; have the server offer TLS 1.2 or 1.3";
}

}  // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the header
// gives this one external linkage, so that header must stay included here.
const char kInsecureWarning[] =
    "--insecure: the server's certificate is not verified; anyone between zepcheck "
    "and the server could have answered";

std::string protocolName(uint32_t protocol) {
    for (const ProtocolName& known : kProtocols) {
        if ((protocol & known.bits) != 0) {
            return known.name;
        }
    }
    // The longest result is 11 characters, 8 hex digits and the terminator, 20 bytes in all.
    char text[32];
    snprintf(text, sizeof text, "protocol 0x%x", protocol);
    return text;
}

std::string tlsStatusText(uint32_t status) {
    char number[16];
    snprintf(number, sizeof number, "0x%08X", status);
    for (const StatusText& known : kStatuses) {
        if (known.status == status) {
            return std::string(known.words) + " (" + known.name + ", " + number + ")";
        }
    }
    return std::string("the TLS package failed with status ") + number;
}

std::string tlsLine(const TlsSummary& summary, bool refused) {
    const CertificateFacts& certificate = summary.certificate;
    std::string line = protocolName(summary.protocol) + ", " +
                       printable(summary.cipherSuite, kShownName) + "; certificate \"" +
                       printable(certificate.subject, kShownName) + "\", issued by \"" +
                       printable(certificate.issuer, kShownName) + "\", expires " +
                       dayOf(certificate.notAfter) + "; ";
    // checkCertificate() may have filled the weaknesses before the revocation check refused the
    // certificate, so a refused one shows neither them nor its revocation.
    if (refused) {
        line += "REFUSED";
    } else {
        // TlsSummary starts with verified set to true, so an --insecure run has to clear it before
        // this line is built, or the report would claim a check that was not made.
        line +=
            summary.verified ? "verified, " + revocationText(summary) : "NOT verified (--insecure)";
        line += weaknessText(summary.weaknesses);
    }
    line += deprecationText(summary.protocol);
    if (summary.clientCertificateAsked) {
        line += "; the server asked for a client certificate and got none";
    }
    // The legacy structure is recognised by its exact name, so whoever fills settings must keep
    // that spelling or the note on TLS 1.3 is lost.
    if (summary.settings == "SCHANNEL_CRED") {
        line += "; Schannel settings SCHANNEL_CRED (the legacy ones: no TLS 1.3)";
    } else if (!summary.settings.empty()) {
        line += "; Schannel settings " + summary.settings;
    }
    return line;
}

// What a handshake established: the record sizes, the summary of protocol and cipher suite,
// and the server's certificate, checked by zepcheck itself.
#include "zepcheck/tls/windows/tls_connection.h"

// After security.h, which tls_connection.h brings.
#include <schannel.h>
#include <stdio.h>

#include "zepcheck/tls/windows/certificate_check.h"
#include "zepcheck/tls/windows/wide_text.h"

namespace {

std::string encodedBytes(PCCERT_CONTEXT certificate) {
    return std::string(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                       certificate->cbCertEncoded);
}

// The numbers stand in when Schannel gives no suite name: a cipher of 0x6610 at 256 bits begins
// "cipher 0x6610 (256 bits)". With each field at its 32-bit longest the text takes 73 characters,
// so the buffer holds it.
std::string algorithms(const SecPkgContext_ConnectionInfo& info) {
    char text[96];
    snprintf(text, sizeof text, "cipher 0x%04lx (%lu bits), hash 0x%04lx, exchange 0x%04lx",
             static_cast<unsigned long>(info.aiCipher),
             static_cast<unsigned long>(info.dwCipherStrength),
             static_cast<unsigned long>(info.aiHash), static_cast<unsigned long>(info.aiExch));
    return text;
}

}  // namespace

// Runs before start() sets open_. The sizes are required, since send() cuts and frames its records
// by them, while a summary that cannot be read is tolerated.
bool TlsConnection::established(std::string* error) {
    SECURITY_STATUS status = QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) {
        return fail(TlsFailure::Handshake,
                    "TLS gives no record sizes: " + tlsStatusText(static_cast<uint32_t>(status)),
                    error);
    }
    readSummary();
    return certificateStands(error);
}

void TlsConnection::readSummary() {
    SecPkgContext_ConnectionInfo info = {};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
        summary_.protocol = info.dwProtocol;
        summary_.cipherSuite = algorithms(info);
    }
    SecPkgContext_CipherInfo cipher = {};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    // A name replaces the numbers set above; a failed query or an empty name leaves them.
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK &&
        cipher.szCipherSuite[0] != 0) {
        summary_.cipherSuite = utf8Of(cipher.szCipherSuite);
    }
}

// Empty when there is no certificate. The bytes are copied out because the query hands over a
// context that must be freed here.
std::string TlsConnection::peerCertificate() {
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == nullptr) {
        return "";
    }
    std::string encoded = encodedBytes(certificate);
    CertFreeCertificateContext(certificate);
    return encoded;
}

// encoded only tells whether there is a certificate; the facts and the check use a context queried
// afresh. The facts are recorded before the verdict, so a refused certificate still shows in the
// summary.
bool TlsConnection::judgeCertificate(const std::string& encoded, std::string* error) {
    PCCERT_CONTEXT certificate = nullptr;
    if (encoded.empty() ||
        QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == nullptr) {
        return fail(TlsFailure::Certificate, "the server sent no certificate", error);
    }
    summary_.certificate = certificateFacts(certificate);
    CertificateVerdict verdict;
    verdict.accepted = true;
    // With insecure set the verdict stays accepted, but a missing certificate has already been
    // refused above.
    if (!policy_.insecure) {
        verdict = checkCertificate(certificate, host_, policy_, deadline_, &summary_);
    }
    CertFreeCertificateContext(certificate);
    return verdict.accepted || fail(TlsFailure::Certificate, verdict.reason, error);
}

#include "zepcheck/tls/windows/certificate_check.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "zepcheck/tls/certificate_names.h"
#include "zepcheck/tls/chain_rules.h"
#include "zepcheck/tls/windows/revocation_check.h"
#include "zepcheck/tls/windows/server_chain.h"

namespace {

// wininet's and winhttp's values, which the SSL policy reads in fdwChecks.
const DWORD kIgnoreUnknownCa = 0x00000100;
const DWORD kIgnoreWrongUsage = 0x00000200;
// Trust is decided on what the server sent, the --cacert certificates and the machine's
// stores, with nothing fetched: a certificate's URLs are the network's to choose, and a fetch
// from them (an issuer, a CRL) has no bound that zepcheck can set.
const DWORD kTrustChainFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA;

std::wstring widened(const std::string& text) {
    std::wstring out;
    for (char c : text) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return out;
}

std::string errorText(DWORD error) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(error));
    return text;
}

// The --cacert certificates and those that the server sent with its own, for the chain; null
// with a reason when one cannot be added.
HCERTSTORE additionalStore(PCCERT_CONTEXT certificate, const TlsPolicy& policy,
                           std::string* reason) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) {
        *reason = "no certificate store could be made for its chain (error " +
                  errorText(GetLastError()) + ")";
        return nullptr;
    }
    for (size_t i = 0; i < policy.extraRoots.size(); ++i) {
        const std::string& root = policy.extraRoots[i];
        if (!CertAddEncodedCertificateToStore(
                store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(root.data()),
                static_cast<DWORD>(root.size()), CERT_STORE_ADD_ALWAYS, nullptr)) {
            *reason = "--cacert's entry " + std::to_string(i + 1) +
                      " could not be added to the certificates for its chain (error " +
                      errorText(GetLastError()) + ")";
            CertCloseStore(store, 0);
            return nullptr;
        }
    }
    PCCERT_CONTEXT sent = nullptr;
    while ((sent = CertEnumCertificatesInStore(certificate->hCertStore, sent)) != nullptr) {
        CertAddCertificateContextToStore(store, sent, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    return store;
}

DWORD policyError(PCCERT_CHAIN_CONTEXT chain, const std::string& host,
                  const PlatformJudgement& judgement) {
    bool ignoreUnknownCa = policyIgnoresUnknownCa(judgement);
    // A pinned certificate is no CA: its usages are judged on its own extensions.
    bool ignoreUsage = pinnedForServers(judgement);
    std::wstring serverName = widened(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks =
        (ignoreUnknownCa ? kIgnoreUnknownCa : 0) | (ignoreUsage ? kIgnoreWrongUsage : 0);
    // No name for an IP address: the policy would match it against DNS names and the common
    // name as text; certificateNamesHost() decides on it.
    ssl.pwszServerName =
        policyChecksServerName(host) ? const_cast<wchar_t*>(serverName.c_str()) : nullptr;
    CERT_CHAIN_POLICY_PARA para = {};
    para.cbSize = sizeof para;
    para.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS |
                   (ignoreUnknownCa ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0) |
                   (ignoreUsage ? CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG |
                                      CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG
                                : 0);
    para.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) {
        return GetLastError();
    }
    return status.dwError;
}

}  // namespace

bool platformReadsCertificates(const std::vector<std::string>& certificates, std::string* reason) {
    for (size_t i = 0; i < certificates.size(); ++i) {
        const std::string& der = certificates[i];
        PCCERT_CONTEXT read = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()));
        if (read == nullptr) {
            *reason = "entry " + std::to_string(i + 1) +
                      " is not a certificate that this machine can read (error " +
                      errorText(GetLastError()) + ")";
            return false;
        }
        CertFreeCertificateContext(read);
    }
    return true;
}

CertificateVerdict checkCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                                    const TlsPolicy& policy, const Deadline& deadline,
                                    TlsSummary* summary) {
    CertificateVerdict verdict;
    summary->revocation = Revocation::NoSource;
    summary->weaknesses.clear();
    CERT_CHAIN_PARA para = serverAuthChainPara();
    HCERTSTORE store = additionalStore(certificate, policy, &verdict.reason);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (store != nullptr && !CertGetCertificateChain(nullptr, certificate, nullptr, store, &para,
                                                     kTrustChainFlags, nullptr, &chain)) {
        verdict.reason = "its chain could not be built (error " + errorText(GetLastError()) + ")";
    } else if (store != nullptr) {
        PlatformJudgement judgement = judgementOf(chain, policy);
        judgement.policyError = policyError(chain, host, judgement);
        verdict = judgeCertificate(host, summary->certificate, judgement);
        if (verdict.accepted) {
            summary->weaknesses = weaknessesOf(judgement.chain);
        }
        if (verdict.accepted && chainNamesRevocationSource(summary->certificate, judgement)) {
            verdict = checkRevocation(certificate, store, policy, deadline, summary);
        }
    }
    if (chain != nullptr) {
        CertFreeCertificateChain(chain);
    }
    if (store != nullptr) {
        CertCloseStore(store, 0);
    }
    return verdict;
}

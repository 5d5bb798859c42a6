#include "zepcheck/tls/windows/certificate_check.h"

#include <stdio.h>

#include <vector>

#include "zepcheck/net/limits.h"
#include "zepcheck/tls/certificate_names.h"
#include "zepcheck/tls/chain_rules.h"
#include "zepcheck/tls/windows/wide_text.h"

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// wininet's and winhttp's values, which the SSL policy reads in fdwChecks.
const DWORD kIgnoreUnknownCa = 0x00000100;
const DWORD kIgnoreWrongUsage = 0x00000200;
// Trust is decided on what the server sent, the --cacert certificates and the machine's
// stores, with nothing fetched: a certificate's URLs are the network's to choose, and a fetch
// from them (an issuer, a CRL) has no bound that zepcheck can set.
const DWORD kTrustChainFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA;
// Revocation is checked on a chain already trusted, by a worker that the check abandons when
// its budget runs out (the platform's own URL timeout does not end a stalled fetch).
const DWORD kRevocationChainFlags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

std::wstring widened(const std::string& text) {
    std::wstring out;
    for (char c : text) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return out;
}

std::string attributeText(const CERT_RDN_ATTR& attribute) {
    DWORD length = CertRDNValueToStrA(
        attribute.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value), nullptr, 0);
    std::string value(length > 0 ? length : 1, '\0');
    CertRDNValueToStrA(attribute.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value),
                       &value[0], length);
    value.resize(length > 0 ? length - 1 : 0);
    PCCRYPT_OID_INFO known =
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, attribute.pszObjId, CRYPT_RDN_ATTR_OID_GROUP_ID);
    std::string type = known != nullptr ? utf8Of(known->pwszName) : attribute.pszObjId;
    return type + "=" + value;
}

// "CN=name, O=organisation", most specific first, each value as it is (no quotes added: the
// report quotes the whole name).
std::string nameText(CERT_NAME_BLOB* name) {
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name->pbData, name->cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
        return "";
    }
    std::string text;
    for (DWORD i = info->cRDN; i-- > 0;) {
        const CERT_RDN& rdn = info->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
            text += (text.empty() ? "" : ", ") + attributeText(rdn.rgRDNAttr[j]);
        }
    }
    LocalFree(info);
    return text;
}

std::string dateText(const FILETIME& time) {
    SYSTEMTIME parts;
    if (!FileTimeToSystemTime(&time, &parts)) {
        return "";
    }
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", parts.wYear, parts.wMonth,
             parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
    return text;
}

std::string nowText() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return dateText(now);
}

void readAlternativeNames(PCCERT_CONTEXT certificate, CertificateFacts* facts) {
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (extension == nullptr ||
        !CryptDecodeObjectEx(kEncoding, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                             &size)) {
        return;
    }
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
            facts->dnsNames.push_back(utf8Of(entry.pwszDNSName));
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
            const CRYPT_DATA_BLOB& address = entry.IPAddress;
            facts->ipAddresses.push_back(
                std::string(reinterpret_cast<char*>(address.pbData), address.cbData));
        }
    }
    LocalFree(names);
}

std::string commonName(PCCERT_CONTEXT certificate) {
    char name[256];
    DWORD length = CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0,
                                      const_cast<char*>(szOID_COMMON_NAME), name, sizeof name);
    return length > 1 ? std::string(name, length - 1) : "";
}

// The decoded value of the certificate's extension oid, freed with LocalFree; null when it has
// none or it does not decode.
void* decodedExtension(PCCERT_CONTEXT certificate, const char* oid, LPCSTR type) {
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
    void* decoded = nullptr;
    DWORD size = 0;
    if (extension == nullptr ||
        !CryptDecodeObjectEx(kEncoding, type, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
        return nullptr;
    }
    return decoded;
}

bool hasExtension(PCCERT_CONTEXT certificate, const char* oid) {
    const CERT_INFO* info = certificate->pCertInfo;
    return CertFindExtension(oid, info->cExtension, info->rgExtension) != nullptr;
}

void readBasicConstraints(PCCERT_CONTEXT certificate, ChainElement* element) {
    auto* constraints = static_cast<CERT_BASIC_CONSTRAINTS2_INFO*>(
        decodedExtension(certificate, szOID_BASIC_CONSTRAINTS2, X509_BASIC_CONSTRAINTS2));
    element->hasBasicConstraints = hasExtension(certificate, szOID_BASIC_CONSTRAINTS2);
    if (constraints != nullptr) {
        element->isCa = constraints->fCA != FALSE;
        element->pathLength = constraints->fPathLenConstraint
                                  ? static_cast<int>(constraints->dwPathLenConstraint & 0x7fffffff)
                                  : -1;
        LocalFree(constraints);
    }
}

void readUsages(PCCERT_CONTEXT certificate, ChainElement* element) {
    auto* keyUsage = static_cast<CRYPT_BIT_BLOB*>(
        decodedExtension(certificate, szOID_KEY_USAGE, X509_KEY_USAGE));
    element->hasKeyUsage = hasExtension(certificate, szOID_KEY_USAGE);
    if (keyUsage != nullptr) {
        element->keyCertSign =
            keyUsage->cbData > 0 && (keyUsage->pbData[0] & CERT_KEY_CERT_SIGN_KEY_USAGE) != 0;
        LocalFree(keyUsage);
    }
    auto* extended = static_cast<CERT_ENHKEY_USAGE*>(
        decodedExtension(certificate, szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE));
    element->hasExtendedUsage = hasExtension(certificate, szOID_ENHANCED_KEY_USAGE);
    if (extended != nullptr) {
        for (DWORD i = 0; i < extended->cUsageIdentifier; ++i) {
            std::string usage = extended->rgpszUsageIdentifier[i];
            element->serverAuth = element->serverAuth || usage == szOID_PKIX_KP_SERVER_AUTH ||
                                  usage == szOID_ANY_ENHANCED_KEY_USAGE;
        }
        LocalFree(extended);
    }
}

// The caIssuers URL (an issuer's certificate) and whether an OCSP responder is named.
void readAuthorityAccess(PCCERT_CONTEXT certificate, ChainElement* element) {
    auto* access = static_cast<CERT_AUTHORITY_INFO_ACCESS*>(
        decodedExtension(certificate, szOID_AUTHORITY_INFO_ACCESS, X509_AUTHORITY_INFO_ACCESS));
    if (access == nullptr) {
        return;
    }
    for (DWORD i = 0; i < access->cAccDescr; ++i) {
        const CERT_ACCESS_DESCRIPTION& description = access->rgAccDescr[i];
        std::string method = description.pszAccessMethod;
        if (method == szOID_PKIX_OCSP) {
            element->namesRevocationSource = true;
        } else if (method == szOID_PKIX_CA_ISSUERS && element->issuerUrl.empty() &&
                   description.AccessLocation.dwAltNameChoice == CERT_ALT_NAME_URL) {
            element->issuerUrl = utf8Of(description.AccessLocation.pwszURL);
        }
    }
    LocalFree(access);
}

ChainElement chainElement(const CERT_CHAIN_ELEMENT& link) {
    PCCERT_CONTEXT certificate = link.pCertContext;
    CERT_INFO* info = certificate->pCertInfo;
    ChainElement element;
    element.subject = nameText(&info->Subject);
    element.issuer = nameText(&info->Issuer);
    element.errors = link.TrustStatus.dwErrorStatus;
    element.selfSigned =
        CertCompareCertificateName(X509_ASN_ENCODING, &info->Subject, &info->Issuer) != FALSE;
    readBasicConstraints(certificate, &element);
    readUsages(certificate, &element);
    element.hasNameConstraints = hasExtension(certificate, szOID_NAME_CONSTRAINTS);
    for (DWORD i = 0; i < info->cExtension; ++i) {
        if (info->rgExtension[i].fCritical) {
            element.criticalExtensions.push_back(info->rgExtension[i].pszObjId);
        }
    }
    readAuthorityAccess(certificate, &element);
    element.namesRevocationSource =
        element.namesRevocationSource || hasExtension(certificate, szOID_CRL_DIST_POINTS);
    if (std::string(info->SubjectPublicKeyInfo.Algorithm.pszObjId) == szOID_RSA_RSA) {
        element.rsaKeyBits = CertGetPublicKeyLength(kEncoding, &info->SubjectPublicKeyInfo);
    }
    element.signatureAlgorithm = info->SignatureAlgorithm.pszObjId;
    return element;
}

std::vector<ChainElement> chainElements(PCCERT_CHAIN_CONTEXT chain) {
    std::vector<ChainElement> elements;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        elements.push_back(chainElement(*simple->rgpElement[i]));
    }
    return elements;
}

std::string sameBytes(PCCERT_CONTEXT certificate) {
    return std::string(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                       certificate->cbCertEncoded);
}

bool isGiven(PCCERT_CONTEXT certificate, const TlsPolicy& policy) {
    std::string encoded = sameBytes(certificate);
    for (const std::string& given : policy.extraRoots) {
        if (given == encoded) {
            return true;
        }
    }
    return false;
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

CERT_CHAIN_PARA serverAuthChainPara() {
    static LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    return para;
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

PlatformJudgement judgementOf(PCCERT_CHAIN_CONTEXT chain, const TlsPolicy& policy) {
    PlatformJudgement judgement;
    judgement.chainErrors = chain->TrustStatus.dwErrorStatus;
    judgement.chain = chainElements(chain);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    judgement.rootGiven = isGiven(root, policy);
    judgement.rootSubject = nameText(&root->pCertInfo->Subject);
    judgement.topIssuer = nameText(&root->pCertInfo->Issuer);
    judgement.pinned =
        simple->cElement == 1 && judgement.rootGiven && judgement.chain[0].selfSigned;
    judgement.now = nowText();
    return judgement;
}

// What the revocation worker owns: its own references to the certificate and the store, so
// that an abandoned worker reads nothing of the caller's, and its result. The last of the two
// owners to let go frees it.
struct RevocationJob {
    LONG owners = 2;
    PCCERT_CONTEXT certificate = nullptr;
    HCERTSTORE store = nullptr;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
};

void releaseJob(RevocationJob* job) {
    if (InterlockedDecrement(&job->owners) != 0) {
        return;
    }
    if (job->chain != nullptr) {
        CertFreeCertificateChain(job->chain);
    }
    CertFreeCertificateContext(job->certificate);
    CertCloseStore(job->store, 0);
    delete job;
}

DWORD WINAPI revocationWorker(void* argument) {
    auto* job = static_cast<RevocationJob*>(argument);
    CERT_CHAIN_PARA para = serverAuthChainPara();
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (CertGetCertificateChain(nullptr, job->certificate, nullptr, job->store, &para,
                                kRevocationChainFlags, nullptr, &chain)) {
        job->chain = chain;
    }
    releaseJob(job);
    return 0;
}

unsigned revocationBudget(const Deadline& deadline) {
    unsigned remaining = deadline.remaining();
    unsigned left =
        remaining > kRevocationMarginMilliseconds ? remaining - kRevocationMarginMilliseconds : 0;
    return left < kRevocationBudgetMilliseconds ? left : kRevocationBudgetMilliseconds;
}

// Checks the trusted chain's revocation within the budget; fills summary's revocation, and
// refuses a revoked certificate.
CertificateVerdict checkRevocation(PCCERT_CONTEXT certificate, HCERTSTORE store,
                                   const TlsPolicy& policy, const Deadline& deadline,
                                   TlsSummary* summary) {
    CertificateVerdict verdict;
    verdict.accepted = true;
    unsigned budget = revocationBudget(deadline);
    summary->revocationBudgetSeconds = (budget + 999) / 1000;
    summary->revocation = Revocation::TimedOut;
    auto* job = new RevocationJob;
    job->certificate = CertDuplicateCertificateContext(certificate);
    job->store = CertDuplicateStore(store);
    HANDLE worker =
        budget == 0 ? nullptr : CreateThread(nullptr, 0, revocationWorker, job, 0, nullptr);
    if (worker == nullptr) {
        releaseJob(job);  // the worker's share: it never ran
    } else if (WaitForSingleObject(worker, budget) == WAIT_OBJECT_0) {
        summary->revocation = Revocation::Unreachable;  // unless its chain says otherwise
        if (job->chain != nullptr) {
            PlatformJudgement judgement = judgementOf(job->chain, policy);
            summary->revocation = revocationOf(summary->certificate, judgement);
            verdict = judgeRevocation(summary->certificate, judgement);
        }
    }
    if (worker != nullptr) {
        CloseHandle(worker);
    }
    releaseJob(job);
    return verdict;
}

}  // namespace

CertificateFacts certificateFacts(PCCERT_CONTEXT certificate) {
    CertificateFacts facts;
    CERT_INFO* info = certificate->pCertInfo;
    facts.subject = nameText(&info->Subject);
    facts.issuer = nameText(&info->Issuer);
    facts.notBefore = dateText(info->NotBefore);
    facts.notAfter = dateText(info->NotAfter);
    facts.commonName = commonName(certificate);
    facts.selfSigned =
        CertCompareCertificateName(X509_ASN_ENCODING, &info->Subject, &info->Issuer) != FALSE;
    ChainElement element;
    readAuthorityAccess(certificate, &element);
    facts.namesRevocationSource =
        element.namesRevocationSource || hasExtension(certificate, szOID_CRL_DIST_POINTS);
    readAlternativeNames(certificate, &facts);
    return facts;
}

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

#include "zepcheck/tls/windows/certificate_check.h"

#include <stdio.h>

#include <vector>

#include "zepcheck/tls/certificate_names.h"

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// wininet's and winhttp's value, which the SSL policy reads in fdwChecks.
const DWORD kIgnoreUnknownCa = 0x00000100;

std::string narrow(const wchar_t* text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return "";
    }
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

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
    std::string type = known != nullptr ? narrow(known->pwszName) : attribute.pszObjId;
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
            facts->dnsNames.push_back(narrow(entry.pwszDNSName));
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

bool namesRevocationSource(PCCERT_CONTEXT certificate) {
    const CERT_INFO* info = certificate->pCertInfo;
    return CertFindExtension(szOID_CRL_DIST_POINTS, info->cExtension, info->rgExtension) !=
               nullptr ||
           CertFindExtension(szOID_AUTHORITY_INFO_ACCESS, info->cExtension, info->rgExtension) !=
               nullptr;
}

// The --cacert certificates and those that the server sent with its own, for the chain.
HCERTSTORE additionalStore(PCCERT_CONTEXT certificate, const TlsPolicy& policy) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) {
        return nullptr;
    }
    for (const std::string& root : policy.extraRoots) {
        CertAddEncodedCertificateToStore(
            store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(root.data()),
            static_cast<DWORD>(root.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    }
    PCCERT_CONTEXT sent = nullptr;
    while ((sent = CertEnumCertificatesInStore(certificate->hCertStore, sent)) != nullptr) {
        CertAddCertificateContextToStore(store, sent, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    return store;
}

bool isGivenRoot(PCCERT_CONTEXT root, const TlsPolicy& policy) {
    std::string encoded(reinterpret_cast<const char*>(root->pbCertEncoded), root->cbCertEncoded);
    for (const std::string& given : policy.extraRoots) {
        if (given == encoded) {
            return true;
        }
    }
    return false;
}

DWORD policyError(PCCERT_CHAIN_CONTEXT chain, const std::string& host, bool ignoreUnknownCa) {
    std::wstring serverName = widened(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ignoreUnknownCa ? kIgnoreUnknownCa : 0;
    // No name for an IP address: the policy would match it against DNS names and the common
    // name as text; certificateNamesHost() decides on it.
    ssl.pwszServerName =
        policyChecksServerName(host) ? const_cast<wchar_t*>(serverName.c_str()) : nullptr;
    CERT_CHAIN_POLICY_PARA para = {};
    para.cbSize = sizeof para;
    para.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS |
                   (ignoreUnknownCa ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0);
    para.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) {
        return GetLastError();
    }
    return status.dwError;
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
    facts.namesRevocationSource = namesRevocationSource(certificate);
    readAlternativeNames(certificate, &facts);
    return facts;
}

CertificateVerdict checkCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                                    const TlsPolicy& policy, const CertificateFacts& facts,
                                    Revocation* revocation) {
    CertificateVerdict verdict;
    LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    DWORD flags = facts.namesRevocationSource ? CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT : 0;
    HCERTSTORE store = additionalStore(certificate, policy);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (store == nullptr || !CertGetCertificateChain(nullptr, certificate, nullptr, store, &para,
                                                     flags, nullptr, &chain)) {
        verdict.reason =
            "its chain could not be built (error " + std::to_string(GetLastError()) + ")";
    } else {
        PlatformJudgement judgement;
        judgement.chainErrors = chain->TrustStatus.dwErrorStatus;
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        judgement.rootGiven = isGivenRoot(root, policy);
        judgement.rootSubject = nameText(&root->pCertInfo->Subject);
        judgement.topIssuer = nameText(&root->pCertInfo->Issuer);
        judgement.now = nowText();
        judgement.policyError = policyError(chain, host, policyIgnoresUnknownCa(judgement));
        *revocation = revocationOf(facts, judgement);
        verdict = judgeCertificate(host, facts, judgement);
    }
    if (chain != nullptr) {
        CertFreeCertificateChain(chain);
    }
    if (store != nullptr) {
        CertCloseStore(store, 0);
    }
    return verdict;
}

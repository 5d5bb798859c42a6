/*
 * Copies what the platform decodes from a certificate into plain records that no longer depend on
 * the platform's memory. certificateFacts() reads the server's certificate for the report and the
 * name checks, while chainElements() walks a built chain and has chainElement() read the
 * extensions, key, signature and platform errors of each link. Both use the same helpers for
 * names, extensions and authority access. Decoded structures are allocated by the platform as one
 * block, so each helper copies what it needs before it calls LocalFree. An absent or undecodable
 * extension raises no error: the fields read from its contents keep their earlier values.
 */
#include "zepcheck/tls/windows/certificate_facts.h"

#include <stdio.h>

#include "zepcheck/tls/windows/wide_text.h"

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The first call measures and the second converts. The length counts the terminating null, so
// "localhost" gives 10 and the string is cut back to 9 characters.
std::string attributeText(const CERT_RDN_ATTR& attribute) {
    DWORD length = CertRDNValueToStrA(
        attribute.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value), nullptr, 0);
    std::string value(length > 0 ? length : 1, '\0');
    CertRDNValueToStrA(attribute.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value),
                       &value[0], length);
    value.resize(length > 0 ? length - 1 : 0);
    // An attribute type that the platform does not know keeps its dotted OID as the label, so no
    // part of the name is dropped.
    PCCRYPT_OID_INFO known =
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, attribute.pszObjId, CRYPT_RDN_ATTR_OID_GROUP_ID);
    std::string type = known != nullptr ? utf8Of(known->pwszName) : attribute.pszObjId;
    return type + "=" + value;
}

// The fields have fixed widths and leading zeros, so for four-digit years two such texts sort in
// time order. A time that cannot be converted gives an empty string.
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
        // The entry is a union, so its choice must be tested before a member is read. Kinds other
        // than DNS names and IP addresses are skipped.
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
            facts->dnsNames.push_back(utf8Of(entry.pwszDNSName));
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
            const CRYPT_DATA_BLOB& address = entry.IPAddress;
            // The address is kept as raw bytes, 4 for IPv4 and 16 for IPv6, not as text; the
            // explicit length matters because it may contain zero bytes.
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
    // The length counts the terminating null, so 1 means that the certificate has no common name.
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
    // Presence is recorded apart from decoding, so an extension that is there but does not decode
    // can still be told from a missing one.
    element->hasBasicConstraints = hasExtension(certificate, szOID_BASIC_CONSTRAINTS2);
    if (constraints != nullptr) {
        element->isCa = constraints->fCA != FALSE;
        // -1 stands for no limit. Clearing the top bit keeps a huge encoded limit from turning
        // negative and reading as that: 0xffffffff becomes 2147483647.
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
        // A bit string may be empty, so its size is tested before the first byte, which holds the
        // certificate signing bit.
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
            // One match is enough, and later usages cannot undo it; the "any usage" OID counts as
            // server authentication too.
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
            // The flag is only ever raised here, so callers can combine it with other sources. Of
            // several issuer URLs the first is kept.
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
    // This compares the encoded subject and issuer names; no signature is checked at this point.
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
    // Either source is enough: an OCSP responder found above still counts when there is no CRL
    // distribution point.
    element.namesRevocationSource =
        element.namesRevocationSource || hasExtension(certificate, szOID_CRL_DIST_POINTS);
    // The length is read for RSA keys alone, since a 256-bit elliptic curve key would look weak
    // beside RSA's 2048-bit limit.
    if (std::string(info->SubjectPublicKeyInfo.Algorithm.pszObjId) == szOID_RSA_RSA) {
        element.rsaKeyBits = CertGetPublicKeyLength(kEncoding, &info->SubjectPublicKeyInfo);
    }
    element.signatureAlgorithm = info->SignatureAlgorithm.pszObjId;
    return element;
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
    // A temporary element lets readAuthorityAccess() be reused; its revocation flag is taken and
    // the issuer URL dropped.
    ChainElement element;
    readAuthorityAccess(certificate, &element);
    facts.namesRevocationSource =
        element.namesRevocationSource || hasExtension(certificate, szOID_CRL_DIST_POINTS);
    readAlternativeNames(certificate, &facts);
    return facts;
}

// Returns an empty string for a name that does not decode, which looks the same as a name with no
// attributes.
std::string nameText(CERT_NAME_BLOB* name) {
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name->pbData, name->cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
        return "";
    }
    std::string text;
    // Names are usually encoded from general to specific, so the parts are read backwards: C=US,
    // O=Example, CN=host becomes "CN=host, O=Example, C=US". Testing before the decrement ends the
    // unsigned count at 0 and skips an empty name.
    for (DWORD i = info->cRDN; i-- > 0;) {
        const CERT_RDN& rdn = info->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
            text += (text.empty() ? "" : ", ") + attributeText(rdn.rgRDNAttr[j]);
        }
    }
    LocalFree(info);
    return text;
}

// Goes through dateText() like notBefore and notAfter, so the three can be compared as text.
std::string nowText() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return dateText(now);
}

// Reads the first simple chain, so the context must hold at least one. The elements own their
// strings and stay valid after the chain is freed.
std::vector<ChainElement> chainElements(PCCERT_CHAIN_CONTEXT chain) {
    std::vector<ChainElement> elements;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        elements.push_back(chainElement(*simple->rgpElement[i]));
    }
    return elements;
}

/*
 * Decides whether a certificate covers a URL's host and words the refusal when it does not.
 * readHost() sorts the host first: an address is compared with the certificate's address entries,
 * while a name takes the answer that the caller brings from the SSL policy. The mismatch text goes
 * through the same facts again, to tell an address written into the wrong kind of entry from a
 * plain mismatch.
 */
#include "zepcheck/tls/certificate_names.h"

#include "zepcheck/net/address.h"
#include "zepcheck/text/text.h"

namespace {

// The address's bytes when host is an IP address; false for a name.
bool ipAddressOf(const std::string& host, std::string* bytes) {
    HostAddress address;
    std::string reason;
    if (!readHost(host, &address, &reason) || address.kind == HostKind::Name) {
        return false;
    }
    *bytes = address.bytes;
    return true;
}

bool namedByAddressEntry(const std::string& bytes, const CertificateFacts& facts) {
    // The whole byte string is compared, length included, so a 4-byte entry cannot equal a 16-byte
    // address.
    for (const std::string& address : facts.ipAddresses) {
        if (address == bytes) {
            return true;
        }
    }
    return false;
}

// Whether name, read as a DNS name or a wildcard ("*.0.0.1"), would match host's text: what a
// certificate made for an address by mistake holds.
bool matchesAsText(const std::string& name, const std::string& host) {
    if (equalsIgnoringCase(name, host)) {
        return true;
    }
    size_t dot = host.find('.');
    return name.size() > 2 && name.compare(0, 2, "*.") == 0 && dot != std::string::npos &&
           equalsIgnoringCase(name.substr(1), host.substr(dot));
}

bool holdsAddressText(const std::string& host, const CertificateFacts& facts) {
    for (const std::string& name : facts.dnsNames) {
        if (matchesAsText(name, host)) {
            return true;
        }
    }
    return matchesAsText(facts.commonName, host);
}

std::string namesOf(const CertificateFacts& facts) {
    std::string names;
    for (const std::string& name : facts.dnsNames) {
        names += (names.empty() ? "" : ", ") + printable(name, kShownName);
    }
    for (const std::string& address : facts.ipAddresses) {
        names += (names.empty() ? "" : ", ") + addressText(address);
    }
    // The common name is shown only when the certificate has neither DNS nor address entries.
    if (names.empty() && !facts.commonName.empty()) {
        names = printable(facts.commonName, kShownName);
    }
    return names.empty() ? "no name" : names;
}

}  // namespace

bool certificateNamesHost(const std::string& host, const CertificateFacts& facts,
                          bool policyMatchedName) {
    HostAddress address;
    std::string reason;
    if (!readHost(host, &address, &reason)) {
        return false;  // no host that zepcheck connects to: named by nothing
    }
    // policyMatchedName has no say for an address, whatever the caller passes.
    if (address.kind != HostKind::Name) {
        return namedByAddressEntry(address.bytes, facts);
    }
    return policyMatchedName;
}

std::string nameMismatchReason(const std::string& host, const CertificateFacts& facts) {
    std::string shown = printable(host, kShownName);
    std::string bytes;
    if (ipAddressOf(host, &bytes) && holdsAddressText(host, facts)) {
        return "the certificate names " + namesOf(facts) + ", not the IP address " + shown +
               ": an IP address matches only an IP-address entry (subjectAltName IP:" + shown +
               "), never a DNS name, a wildcard or the common name that holds its text; the "
               "server needs a certificate with that entry";
    }
    return "the certificate names " + namesOf(facts) + ", not " + shown +
           ": use a name that it names in the URL, or the server needs a certificate for " + shown;
}

bool policyChecksServerName(const std::string& host) { return !isIpAddress(host); }

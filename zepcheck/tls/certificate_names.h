// Whether the server's certificate names the URL's host. For an IP address the decision is
// ours, and only a subjectAltName iPAddress entry of the same bytes names it (RFC 9110 section
// 4.3.4): a DNS entry or a common name that holds the address's text, or a wildcard, never
// does, and the platform's SSL policy is not asked (it would take the address for a name).
// For a name, the policy's check stands.
#pragma once

#include <string>

#include "zepcheck/tls/certificate_records.h"

// host: the URL's host (an IPv6 address without brackets). policyMatchedName: the SSL policy,
// handed host as the server name, did not object to it.
bool certificateNamesHost(const std::string& host, const CertificateFacts& facts,
                          bool policyMatchedName);

// Why the certificate does not name host, in words, with the fix.
std::string nameMismatchReason(const std::string& host, const CertificateFacts& facts);

// Whether the SSL policy is to check host as the server name: a name, not an IP address.
bool policyChecksServerName(const std::string& host);

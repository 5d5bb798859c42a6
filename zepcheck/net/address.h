// What a host is, read once for every use: the URL's host, --proxy's, and the host that the
// server's certificate must name. A resolver reads more than a dotted quad as an IPv4
// address (RFC 3986 section 7.4): "127.0.0.010" is 127.0.0.8 (octal), "0x7f.0.0.1" is
// 127.0.0.1 (hexadecimal), "127.1" is 127.0.0.1, "2130706433" is 127.0.0.1. Such a host would
// reach one address while the report, the Host header and the certificate check spoke of
// another, so it is refused and the user asked for the plain form.
#pragma once

#include <string>

enum class HostKind {
    Name,  // a DNS name
    Ipv4,  // a dotted quad: exactly four decimal parts from 0 to 255, no leading zeros
    Ipv6,  // an IPv6 literal, without the brackets of a URL
};

struct HostAddress {
    HostKind kind = HostKind::Name;
    std::string bytes;  // the address's 4 or 16 bytes in network order; empty for a name
};

// Reads host: a name (its characters are the caller's to check), a dotted quad, or, when it
// holds a ':', an IPv6 literal. False with a reason in words, naming the host as typed (through
// printable()), for a host that ends in a number but is not a plain dotted quad (a leading
// zero, a 0x part, fewer or more than four parts, a single number, a part above 255), and for
// a host with a ':' that is no IPv6 address.
bool readHost(const std::string& host, HostAddress* address, std::string* reason);

// Whether host is an IPv4 or IPv6 literal that readHost() takes.
bool isIpAddress(const std::string& host);

// An address's bytes as text: "127.0.0.1", "::1" (IPv6 groups in lowercase hex, the longest
// run of two or more zero groups written "::").
std::string addressText(const std::string& bytes);

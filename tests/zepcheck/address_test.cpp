// The one reading of a host, as the URL check, --proxy and the certificate decisions all take
// it: a name, a plain dotted quad or an IPv6 literal, and every other form that a resolver
// would read as an IPv4 address refused in words. And how the report prints host and port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zepcheck/net/address.h"
#include "zepcheck/net/url.h"
#include "zepcheck/tls/certificate_names.h"

namespace {

const std::string kLoopback("\x7f\0\0\x01", 4);
const std::string kIpv6Loopback = std::string(15, '\0') + "\x01";

TEST(AddressTest, ReadsIpLiteralsAndWritesAddresses) {
    struct Case {
        const char* host;
        bool literal;
        std::string bytes;
        const char* text;
    };
    const std::string v6Documentation =
        std::string("\x20\x01\x0d\xb8", 4) + std::string(10, '\0') + std::string("\x00\x01", 2);
    const std::string mapped = std::string(10, '\0') + "\xff\xff" + kLoopback;
    const Case cases[] = {
        {"127.0.0.1", true, kLoopback, "127.0.0.1"},
        {"::1", true, kIpv6Loopback, "::1"},
        {"2001:db8::1", true, v6Documentation, "2001:db8::1"},
        {"2001:0DB8:0:0:0:0:0:1", true, v6Documentation, "2001:db8::1"},
        {"::ffff:127.0.0.1", true, mapped, "::ffff:7f00:1"},
        {"localhost", false, "", nullptr},
        {"127.0.0.1.example.test", false, "", nullptr},
        {"127.0.0", false, "", nullptr},
        {"127.0.0.256", false, "", nullptr},
        {"127.0.0.01", false, "", nullptr},
        {"1::2::3", false, "", nullptr},
        {"1:2:3:4:5:6:7:8:9", false, "", nullptr},
        {"12345::", false, "", nullptr},
        {"1:", false, "", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isIpAddress(c.host), c.literal) << c.host;
        HostAddress address;
        std::string reason;
        if (c.literal) {
            ASSERT_TRUE(readHost(c.host, &address, &reason)) << c.host;
            EXPECT_EQ(address.bytes, c.bytes) << c.host;
            EXPECT_EQ(addressText(address.bytes), c.text) << c.host;
        }
    }
}

// A host as each of its three users meets it. kind is what it is taken for; refused (no kind)
// when it is a usage error, with words that the reason must hold.
struct HostRow {
    const char* host;
    bool taken;
    HostKind kind;
    std::string bytes;  // an address's bytes
    const char* words;  // for a refused host, a part of the reason
};

std::string bracketed(const HostRow& row) {
    std::string host = row.host;
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A certificate that names the host in every way but an exact IP-address entry: as a DNS name,
// as a wildcard over its first label, and as the subject's common name.
CertificateFacts textOnly(const std::string& host) {
    CertificateFacts facts;
    size_t dot = host.find('.');
    facts.dnsNames = {host};
    if (dot != std::string::npos) {
        facts.dnsNames.push_back("*" + host.substr(dot));
    }
    facts.commonName = host;
    return facts;
}

const std::vector<HostRow>& hostRows() {
    static const std::vector<HostRow> rows = {
        {"localhost", true, HostKind::Name, "", ""},
        {"intranet.corp", true, HostKind::Name, "", ""},
        {"127.0.0.1.example.test", true, HostKind::Name, "", ""},
        {"0x7f.example", true, HostKind::Name, "", ""},
        {"1a.2b", true, HostKind::Name, "", ""},
        {"127.0.0.1", true, HostKind::Ipv4, kLoopback, ""},
        {"0.0.0.0", true, HostKind::Ipv4, std::string(4, '\0'), ""},
        {"255.255.255.255", true, HostKind::Ipv4, std::string(4, '\xff'), ""},
        {"10.20.30.40", true, HostKind::Ipv4, "\x0a\x14\x1e\x28", ""},
        {"::1", true, HostKind::Ipv6, kIpv6Loopback, ""},
        {"::", true, HostKind::Ipv6, std::string(16, '\0'), ""},
        {"1:2:3:4:5:6:7::", true, HostKind::Ipv6,
         std::string("\0\1\0\2\0\3\0\4\0\5\0\6\0\7\0\0", 16), ""},
        {"::ffff:127.0.0.1", true, HostKind::Ipv6, std::string(10, '\0') + "\xff\xff" + kLoopback,
         ""},
        {"1:2:3:4:5:6:7:8", true, HostKind::Ipv6,
         std::string("\0\1\0\2\0\3\0\4\0\5\0\6\0\7\0\x08", 16), ""},
        {"127.0.0.010", false, HostKind::Name, "",
         "127.0.0.010 is not a plain dotted quad: a resolver would read it as 127.0.0.8 (a "
         "part with a leading 0 is octal); write the address as a plain dotted quad, four "
         "decimal numbers from 0 to 255 without leading zeros, like 127.0.0.8"},
        {"0x7f.0.0.1", false, HostKind::Name, "",
         "would read it as 127.0.0.1 (a part that starts with 0x is hexadecimal)"},
        {"127.1", false, HostKind::Name, "",
         "would read it as 127.0.0.1 (with fewer than four parts, the last one fills the "
         "bytes left)"},
        {"1.2.3", false, HostKind::Name, "", "would read it as 1.2.0.3"},
        {"2130706433", false, HostKind::Name, "",
         "would read it as 127.0.0.1 (a single number is the whole address)"},
        {"0x7F000001", false, HostKind::Name, "", "would read it as 127.0.0.1"},
        {"017700000001", false, HostKind::Name, "", "would read it as 127.0.0.1"},
        {"1.2.3.04", false, HostKind::Name, "", "would read it as 1.2.3.4 (a part with a leading"},
        {"0x.0.0.0", false, HostKind::Name, "", "would read it as 0.0.0.0"},
        {"127.0.0.1.", false, HostKind::Name, "",
         "would read it as 127.0.0.1 (the dot at the end is dropped)"},
        {"1.2.3.999", false, HostKind::Name, "",
         "1.2.3.999 is not an IPv4 address, and a name does not end in a number: write an "
         "address as a plain dotted quad, four decimal numbers from 0 to 255 without leading "
         "zeros, like 192.0.2.10"},
        {"1.2.3.4.5", false, HostKind::Name, "", "1.2.3.4.5 is not an IPv4 address"},
        {"09.1.2.3", false, HostKind::Name, "", "09.1.2.3 is not an IPv4 address"},
        {"4294967296", false, HostKind::Name, "", "4294967296 is not an IPv4 address"},
        {"99999999999999999999999", false, HostKind::Name, "", "is not an IPv4 address"},
        {"example.123", false, HostKind::Name, "", "example.123 is not an IPv4 address"},
        {"1::2::3", false, HostKind::Name, "", "1::2::3 is not an IPv6 address"},
        {"12345::", false, HostKind::Name, "", "is not an IPv6 address"},
        {"::ffff:127.0.0.010", false, HostKind::Name, "", "is not an IPv6 address"},
        {"::ffff:1.2.3", false, HostKind::Name, "", "is not an IPv6 address"},
        {"1:2:3:4:5:6:7:8:9", false, HostKind::Name, "", "is not an IPv6 address"},
        {"1:2:3:4:5:6:7", false, HostKind::Name, "", "is not an IPv6 address"},
    };
    return rows;
}

TEST(AddressTest, EachHostIsReadOnceForTheUrlTheProxyAndTheCertificate) {
    for (const HostRow& row : hostRows()) {
        SCOPED_TRACE(row.host);
        HostAddress address;
        std::string reason;
        ASSERT_EQ(readHost(row.host, &address, &reason), row.taken) << reason;
        if (row.taken) {
            EXPECT_EQ(address.kind, row.kind);
            EXPECT_EQ(address.bytes, row.bytes);
        } else {
            EXPECT_NE(reason.find(row.words), std::string::npos) << reason;
        }

        Url url;
        std::string urlError;
        std::string urlText = "https://" + bracketed(row) + ":8443/p";
        EXPECT_EQ(parseUrl(urlText, &url, &urlError), row.taken) << urlError;
        if (row.taken) {
            EXPECT_EQ(url.server.host, row.host);
        } else {
            std::string host = row.host;
            bool ipv6 = host.find(':') != std::string::npos;
            EXPECT_EQ(urlError, "the URL has no usable host and port: " +
                                    (ipv6 ? "[" + host + "] is not an IPv6 address" : reason));
        }

        Endpoint proxy;
        std::string proxyError;
        std::string proxyText = bracketed(row) + ":3128";
        EXPECT_EQ(parseHostPort(proxyText, &proxy, &proxyError), row.taken) << proxyError;
        if (!row.taken) {
            EXPECT_EQ(proxyError.find("--proxy needs HOST:PORT, not \"" + proxyText + "\": "), 0u)
                << proxyError;
        }

        // An address is named only by its own IP-address entry, whatever the policy said of
        // the name; a name only by the policy's word; a refused host by nothing.
        CertificateFacts exact;
        exact.ipAddresses = {row.bytes};
        bool ip = row.taken && row.kind != HostKind::Name;
        EXPECT_EQ(certificateNamesHost(row.host, exact, false), ip);
        EXPECT_EQ(certificateNamesHost(row.host, textOnly(row.host), true),
                  row.taken && row.kind == HostKind::Name);
        EXPECT_EQ(policyChecksServerName(row.host), !ip);
    }
}

TEST(AddressTest, AnIpv6HostIsPrintedInBracketsBeforeItsPort) {
    const std::pair<Endpoint, const char*> cases[] = {
        {{"::1", 47010}, "[::1]:47010"},
        {{"2001:db8::1", 443}, "[2001:db8::1]:443"},
        {{"127.0.0.1", 8080}, "127.0.0.1:8080"},
        {{"intranet", 80}, "intranet:80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(authorityForm(c.first), c.second);
        // Without its port the host reads the same: the TLS and resolver reasons name it so.
        std::string shown = c.second;
        EXPECT_EQ(hostText(c.first.host), shown.substr(0, shown.rfind(':')));
    }
}

}  // namespace

#include "zepcheck/net/url.h"

#include <ctype.h>
#include <string.h>

#include <vector>

#include "zepcheck/net/address.h"
#include "zepcheck/text/text.h"
#include "zepcheck/text/unicode.h"

namespace {

const char kScheme[] = "http://";
const size_t kSchemeLength = sizeof kScheme - 1;

// Each protocol's schemes: the one place that names them. Past the enum's last value: null,
// which ends a walk over every protocol.
const UrlSchemes* schemesAt(AppProtocol protocol) {
    static const UrlSchemes kHttp = {"http://", 80, "https://", 443};
    static const UrlSchemes kImap = {"imap://", 143, "imaps://", 993};
    static const UrlSchemes kPop3 = {"pop3://", 110, "pop3s://", 995};
    static const UrlSchemes kSmtp = {"smtp://", 25, "smtps://", 465};
    switch (protocol) {
        case AppProtocol::Http:
            return &kHttp;
        case AppProtocol::Imap:
            return &kImap;
        case AppProtocol::Pop3:
            return &kPop3;
        case AppProtocol::Smtp:
            return &kSmtp;
    }
    return nullptr;
}

// What a URL's scheme says: the protocol, TLS from the first byte or not, the default port.
struct SchemeRow {
    const char* prefix;
    AppProtocol protocol;
    unsigned defaultPort;
    bool secure;
};

// Every scheme, each protocol's plain one before its secure one, in the enum's order: what
// parseUrl takes and how its error lists them.
std::vector<SchemeRow> allSchemes() {
    std::vector<SchemeRow> rows;
    const UrlSchemes* schemes = nullptr;
    for (int i = 0; (schemes = schemesAt(static_cast<AppProtocol>(i))) != nullptr; ++i) {
        AppProtocol protocol = static_cast<AppProtocol>(i);
        rows.push_back({schemes->plain, protocol, schemes->plainPort, false});
        rows.push_back({schemes->secure, protocol, schemes->securePort, true});
    }
    return rows;
}

const char kHostHelp[] = "the URL has no usable host and port: ";

bool hasPrefixIgnoringCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool isNameCharacter(char c) {
    return isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// "a blank" or the character as the filter shows it, quoted: how an error names it.
std::string characterName(char c) { return c == ' ' ? "a blank" : inQuotes(std::string(1, c)); }

// index is 0-based in the text as given; people count from 1.
std::string position(size_t index) { return "position " + std::to_string(index + 1); }

std::string percentEncoded(char c) {
    static const char kHex[] = "0123456789ABCDEF";
    unsigned char byte = static_cast<unsigned char>(c);
    return {'%', kHex[byte >> 4], kHex[byte & 0xf]};
}

// The digits of a port from 1 to 65535 at text[begin, end).
bool readPort(const std::string& text, size_t begin, size_t end, unsigned* port,
              std::string* reason) {
    if (begin == end) {
        *reason = "no port after the \":\" at " + position(begin - 1);
        return false;
    }
    unsigned long value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (!isDecimalDigit(text[i])) {
            *reason = characterName(text[i]) + " at " + position(i) + " cannot be part of the port";
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        value = value > 65535 ? 65536 : value;  // no overflow, however many digits
    }
    if (value == 0 || value > 65535) {
        *reason = "the port " + printable(text.substr(begin, end - begin), kShownTextLimit) +
                  " is not from 1 to 65535";
        return false;
    }
    *port = static_cast<unsigned>(value);
    return true;
}

// "[v6]" at text[begin, end); *next is where the port's colon may follow.
bool readIpv6Host(const std::string& text, size_t begin, size_t end, std::string* host,
                  size_t* next, std::string* reason) {
    size_t close = text.find(']', begin);
    if (close == std::string::npos || close >= end) {
        *reason = "the \"[\" at " + position(begin) + " is not closed by \"]\"";
        return false;
    }
    for (size_t i = begin + 1; i < close; ++i) {
        if (!isHexDigit(text[i]) && text[i] != ':' && text[i] != '.') {
            *reason = characterName(text[i]) + " at " + position(i) +
                      " cannot be part of an IPv6 address";
            return false;
        }
    }
    *host = text.substr(begin + 1, close - begin - 1);
    *next = close + 1;
    if (*next < end && text[*next] != ':') {
        *reason = characterName(text[*next]) + " at " + position(*next) +
                  " cannot follow an IPv6 address: a \":\" and the port can";
        return false;
    }
    return true;
}

// A name (letters, digits, '-' and '.') or an IPv4 address at text[begin, end), up to a colon.
bool readNamedHost(const std::string& text, size_t begin, size_t end, std::string* host,
                   size_t* next, std::string* reason) {
    size_t i = begin;
    for (; i < end && text[i] != ':'; ++i) {
        if (!isNameCharacter(text[i])) {
            *reason = characterName(text[i]) + " at " + position(i) +
                      " cannot be part of a host name (letters, digits, \"-\" and \".\")";
            return false;
        }
    }
    *host = text.substr(begin, i - begin);
    if (host->empty()) {
        *reason = "no host at " + position(begin);
        return false;
    }
    *next = i;
    return true;
}

// Whether the host between brackets is an IPv6 address, and one without them a name or a
// plain dotted quad.
bool checkAddress(const std::string& host, bool bracketed, std::string* reason) {
    HostAddress address;
    if (!bracketed) {
        return readHost(host, &address, reason);
    }
    std::string unused;
    if (!readHost(host, &address, &unused) || address.kind != HostKind::Ipv6) {
        *reason = "[" + printable(host, kShownTextLimit) + "] is not an IPv6 address";
        return false;
    }
    return true;
}

// host, [v6] or either with :port at text[begin, end); an absent port is defaultPort (0: the
// port is required). *ofAddress says whether a refusal is of what the host says, not of how it
// is written.
bool readAuthority(const std::string& text, size_t begin, size_t end, unsigned defaultPort,
                   Endpoint* endpoint, std::string* reason, bool* ofAddress) {
    size_t next = begin;
    bool bracketed = begin < end && text[begin] == '[';
    bool read = bracketed ? readIpv6Host(text, begin, end, &endpoint->host, &next, reason)
                          : readNamedHost(text, begin, end, &endpoint->host, &next, reason);
    if (!read) {
        return false;
    }
    if (!checkAddress(endpoint->host, bracketed, reason)) {
        *ofAddress = true;
        return false;
    }
    if (next == end) {
        endpoint->port = defaultPort;
        if (defaultPort == 0) {
            *reason = "no port";
        }
        return defaultPort != 0;
    }
    return readPort(text, next + 1, end, &endpoint->port, reason);
}

// The path and query at text[begin, end): printable ASCII without blanks, and each '%' the
// start of an escape.
bool checkPathAndQuery(const std::string& text, size_t begin, size_t end, std::string* error) {
    for (size_t i = begin; i < end; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        char32_t codePoint = 0;
        size_t sequence = byte > 0x7f ? utf8Sequence(text.data(), end, i, &codePoint) : 0;
        if (sequence > 0) {
            // Servers read a path's escapes as UTF-8: the character's own bytes, each escaped.
            std::string escaped;
            for (size_t k = i; k < i + sequence; ++k) {
                escaped += percentEncoded(text[k]);
            }
            *error = "the URL has the non-ASCII character " + codePointName(codePoint) + " " +
                     inQuotes(text.substr(i, sequence)) + " at " + position(i) + "; write it as " +
                     escaped;
            return false;
        }
        if (byte > 0x7f) {
            *error = "the URL has the byte " + characterName(text[i]) +
                     ", which is not UTF-8, at " + position(i) +
                     "; write the character as its UTF-8 bytes, each as %XX";
            return false;
        }
        const char* kind = byte == ' '                   ? ""
                           : byte < 0x20 || byte == 0x7f ? "the control character "
                                                         : nullptr;
        if (kind != nullptr) {
            *error = "the URL has " + std::string(kind) + characterName(text[i]) + " at " +
                     position(i) + "; write it as " + percentEncoded(text[i]);
            return false;
        }
        if (text[i] == '%' &&
            (i + 2 >= end || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
            *error = "the URL has a \"%\" at " + position(i) +
                     " that two hex digits do not follow; write a percent sign as %25";
            return false;
        }
    }
    return true;
}

// What --proxy adds to its form: why its host is no address that it can take.
std::string addressReason(bool ofAddress, const std::string& reason) {
    return ofAddress ? ": " + reason : "";
}

// The row of the scheme that text starts with; false when none.
bool schemeOf(const std::string& text, SchemeRow* found) {
    for (const SchemeRow& row : allSchemes()) {
        if (hasPrefixIgnoringCase(text, row.prefix)) {
            *found = row;
            return true;
        }
    }
    return false;
}

// "the URL must start with http://, https://, ... or smtps://".
std::string schemesExpected() {
    std::vector<SchemeRow> rows = allSchemes();
    std::string list;
    for (size_t i = 0; i < rows.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + std::string(rows[i].prefix);
    }
    return "the URL must start with " + list;
}

}  // namespace

bool parseUrl(const std::string& text, Url* url, std::string* error) {
    SchemeRow row = {};
    if (!schemeOf(text, &row)) {
        *error = schemesExpected();
        return false;
    }
    url->secure = row.secure;
    size_t prefixLength = strlen(row.prefix);
    size_t end = text.find_first_of("/?#", prefixLength);
    end = end == std::string::npos ? text.size() : end;
    std::string authority = text.substr(prefixLength, end - prefixLength);
    if (authority.find('@') != std::string::npos) {
        *error = "the URL may not carry a user or password: give the user with --user";
        return false;
    }
    std::string reason;
    bool ofAddress = false;
    if (!readAuthority(text, prefixLength, end, row.defaultPort, &url->server, &reason,
                       &ofAddress)) {
        *error = kHostHelp + reason;
        return false;
    }
    size_t fragment = text.find('#', end);
    fragment = fragment == std::string::npos ? text.size() : fragment;
    if (!checkPathAndQuery(text, end, fragment, error)) {
        return false;
    }
    url->protocol = row.protocol;
    url->authority = authority;
    std::string path = text.substr(end, fragment - end);
    url->path = path.empty() || path[0] != '/' ? "/" + path : path;
    return true;
}

bool parseHostPort(const std::string& text, Endpoint* endpoint, std::string* error) {
    std::string shown = inQuotes(text);
    std::string reason;
    bool ofAddress = false;
    if (hasPrefixIgnoringCase(text, kScheme)) {
        size_t end = text.find_first_of("/?#", kSchemeLength);
        end = end == std::string::npos ? text.size() : end;
        if (end + 1 < text.size() || (end < text.size() && text[end] != '/')) {
            *error = "--proxy takes no path: give HOST:PORT or http://HOST:PORT/, not " + shown;
            return false;
        }
        if (!readAuthority(text, kSchemeLength, end, 0, endpoint, &reason, &ofAddress)) {
            *error =
                "--proxy needs http://HOST:PORT/, not " + shown + addressReason(ofAddress, reason);
            return false;
        }
        return true;
    }
    if (text.find("://") != std::string::npos) {
        *error = "--proxy speaks plain HTTP: give HOST:PORT or http://HOST:PORT/, not " + shown;
        return false;
    }
    if (!readAuthority(text, 0, text.size(), 0, endpoint, &reason, &ofAddress)) {
        *error = "--proxy needs HOST:PORT, not " + shown + addressReason(ofAddress, reason);
        return false;
    }
    return true;
}

const UrlSchemes& schemesOf(AppProtocol protocol) {
    const UrlSchemes* schemes = schemesAt(protocol);
    // Only a value outside the enum has none; it is read as HTTP, as a Url is by default.
    return schemes != nullptr ? *schemes : *schemesAt(AppProtocol::Http);
}

const char* schemeFor(AppProtocol protocol, bool secure) {
    const UrlSchemes& schemes = schemesOf(protocol);
    return secure ? schemes.secure : schemes.plain;
}

std::string absoluteForm(const Url& url) { return kScheme + url.authority + url.path; }

std::string hostText(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string authorityForm(const Endpoint& endpoint) {
    return hostText(endpoint.host) + ":" + std::to_string(endpoint.port);
}

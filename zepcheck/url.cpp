#include "zepcheck/url.h"

#include <ctype.h>
#include <stdlib.h>

namespace {

// The one scheme that parseHostPort() accepts, and the one that absoluteForm() writes. The length
// leaves out the terminating zero, which gives 7.
const char kScheme[] = "http://";
const size_t kSchemeLength = sizeof kScheme - 1;

bool hasPrefixIgnoringCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool parsePort(const std::string& digits, unsigned* port) {
    if (digits.empty() || digits.size() > 5) {
        return false;
    }
    for (char c : digits) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    unsigned long value = strtoul(digits.c_str(), nullptr, 10);
    if (value == 0 || value > 65535) {
        return false;
    }
    *port = static_cast<unsigned>(value);
    return true;
}

// host, [v6] or either with :port; an absent port is defaultPort (0: the port is required).
bool splitAuthority(const std::string& text, unsigned defaultPort, Endpoint* endpoint) {
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close == 1) {
            return false;
        }
        endpoint->host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        size_t colon = text.find(':');
        endpoint->host = text.substr(0, colon);
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (endpoint->host.empty()) {
        return false;
    }
    if (rest.empty()) {
        endpoint->port = defaultPort;
        return defaultPort != 0;
    }
    return rest[0] == ':' && parsePort(rest.substr(1), &endpoint->port);
}

}  // namespace

bool parseUrl(const std::string& text, Url* url, std::string* error) {
    if (hasPrefixIgnoringCase(text, "https://")) {
        *error = "https URLs cannot be checked: zepcheck speaks plain HTTP only";
        return false;
    }
    if (!hasPrefixIgnoringCase(text, kScheme)) {
        *error = "the URL must start with http://";
        return false;
    }
    size_t end = text.find_first_of("/?#", kSchemeLength);
    std::string authority = text.substr(kSchemeLength, end - kSchemeLength);
    if (authority.find('@') != std::string::npos) {
        *error = "the URL may not carry a user or password: give the user with --user";
        return false;
    }
    if (!splitAuthority(authority, 80, &url->server)) {
        *error = "the URL has no usable host and port: " + text;
        return false;
    }
    url->authority = authority;
    std::string path = end == std::string::npos ? "" : text.substr(end);
    path = path.substr(0, path.find('#'));
    url->path = path.empty() || path[0] != '/' ? "/" + path : path;
    return true;
}

bool parseHostPort(const std::string& text, Endpoint* endpoint, std::string* error) {
    if (!splitAuthority(text, 0, endpoint)) {
        *error = "--proxy needs HOST:PORT, not \"" + text + "\"";
        return false;
    }
    return true;
}

std::string absoluteForm(const Url& url) { return kScheme + url.authority + url.path; }

// readIpv6Host() stores the address without its brackets, so they are put back here: "::1" with
// port 443 gives "[::1]:443". A colon is proof enough, since the other host reader stops at one.
std::string authorityForm(const Endpoint& endpoint) {
    bool ipv6 = endpoint.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

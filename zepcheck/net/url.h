// Where zepcheck sends its requests: the URL under test and the proxy's address.
#pragma once

#include <string>

struct Endpoint {
    std::string host;  // a name or an address, without the brackets of an IPv6 literal
    unsigned port = 0;
};

// The application protocol that carries the tokens, in HTTP headers or on the lines of a mail
// protocol's SASL exchange, with TLS or without it (Url::secure says which): https is Http.
// Its values run from 0 without a gap: the URL parser walks them to find a scheme.
enum class AppProtocol { Http, Imap, Pop3, Smtp };

// The URL schemes of one protocol, without TLS and with TLS from the first byte, each with the
// port that a URL without one means. They are kept here, below the carriers, since the URL is
// read before any carrier runs; what else a mail protocol says is its record in mail/.
struct UrlSchemes {
    const char* plain;    // "imap://"
    unsigned plainPort;   // 143
    const char* secure;   // "imaps://"
    unsigned securePort;  // 993
};

// protocol's schemes.
const UrlSchemes& schemesOf(AppProtocol protocol);

struct Url {
    AppProtocol protocol = AppProtocol::Http;
    Endpoint server;
    std::string authority;  // host[:port] as the Host header and an absolute form carry it
    std::string path;       // origin form: /path?query, never empty; a mail URL's mailbox
    bool secure = false;    // https, imaps, pop3s, smtps: TLS with the server from the start
};

// "http://HOST[:PORT][/PATH][?QUERY][#FRAGMENT]" or the same with https:// (the default port
// 443, not 80): HOST a name (letters, digits, '-', '.'), a plain dotted quad or [IPv6], as
// readHost() reads them (a host that a resolver would read as another IPv4 address is
// refused); PORT 1 to 65535; PATH and QUERY printable ASCII without blanks, each '%' followed
// by two hex digits; text is UTF-8, and a non-ASCII character there is refused with the advice
// of its UTF-8 bytes, escaped. The fragment is dropped. False with a one-line reason that
// names the character at fault and its position (from 1) in text. The same with imap://
// (default port 143), pop3:// (110) or smtp:// (25) for a mail server, its path a mailbox, and
// with imaps:// (993), pop3s:// (995) or smtps:// (465) for one over TLS from the first byte.
bool parseUrl(const std::string& text, Url* url, std::string* error);

// The proxy's address: "HOST:PORT" or "http://HOST:PORT[/]", HOST as in a URL.
bool parseHostPort(const std::string& text, Endpoint* endpoint, std::string* error);

// The scheme of protocol with TLS from the first byte or without: "https://", "imap://" ...
const char* schemeFor(AppProtocol protocol, bool secure);

// http://authority/path, the request target that a proxy needs.
std::string absoluteForm(const Url& url);

// host:port with the port always given and an IPv6 host in brackets, "[::1]:8080": what
// CONNECT asks for, and how every line of the report prints an endpoint, so that an IPv6
// address and its port stay apart.
std::string authorityForm(const Endpoint& endpoint);

// A host alone as the report prints it: an IPv6 address in brackets ("[::1]"), as everywhere
// else, so that it reads the same with a port and without.
std::string hostText(const std::string& host);

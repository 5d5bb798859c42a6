// Where zepcheck sends its requests: the URL under test and the proxy's address.
#pragma once

#include <string>

struct Endpoint {
    std::string host;  // a name or an address, without the brackets of an IPv6 literal
    unsigned port = 0;
};

// How the tokens travel: in HTTP headers, or on the lines of a mail protocol's SASL exchange.
enum class Scheme { Http, Imap, Pop3, Smtp };

struct Url {
    Scheme scheme = Scheme::Http;
    Endpoint server;
    std::string authority;  // host[:port] as the Host header and an absolute form carry it
    std::string path;       // origin form: /path?query, never empty; a mail URL's mailbox
};

// "http://host[:port][/path][?query][#fragment]", or the same with imap:// (port 143), pop3://
// (110) or smtp:// (25). False with a one-line reason otherwise.
bool parseUrl(const std::string& text, Url* url, std::string* error);

// "HOST:PORT" or "[IPV6]:PORT".
bool parseHostPort(const std::string& text, Endpoint* endpoint, std::string* error);

// http://authority/path, the request target that a proxy needs.
std::string absoluteForm(const Url& url);

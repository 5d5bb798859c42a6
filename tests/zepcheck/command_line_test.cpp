// zepcheck's command line and URLs: what is accepted, and the one-line reason for what is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zepcheck/check/outcomes.h"
#include "zepcheck/cli/command_line.h"
#include "zepcheck/cli/password_warning.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/text.h"

namespace {

// A URL and what parseUrl must make of it. The proxy test further down borrows the struct for
// parseHostPort, which yields no authority or path, and leaves those two fields empty and
// unchecked.
struct UrlCase {
    const char* text;
    const char* host;
    unsigned port;
    // The host and port as they were written: an IPv6 address keeps the brackets that host lacks,
    // and the port is there if the URL had one, even if it is the default.
    const char* authority;
    const char* path;
};

TEST(UrlTest, TakesHostPortAndOriginFormPath) {
    const UrlCase cases[] = {
        {"http://127.0.0.1:8080/protected", "127.0.0.1", 8080, "127.0.0.1:8080", "/protected"},
        {"http://intranet/", "intranet", 80, "intranet", "/"},
        {"http://intranet", "intranet", 80, "intranet", "/"},
        {"HTTP://Intranet:81?q=1", "Intranet", 81, "Intranet:81", "/?q=1"},
        {"http://h/a/b?c=d#frag", "h", 80, "h", "/a/b?c=d"},
        {"http://[::1]:3128/x", "::1", 3128, "[::1]:3128", "/x"},
        {"http://h:65535/", "h", 65535, "h:65535", "/"},
        {"http://10.0.0.1/", "10.0.0.1", 80, "10.0.0.1", "/"},
        {"http://my-host.example.test:8080/x", "my-host.example.test", 8080,
         "my-host.example.test:8080", "/x"},
        {"http://[2001:db8::1]/", "2001:db8::1", 80, "[2001:db8::1]", "/"},
        {"http://[::ffff:192.0.2.1]:8080/", "::ffff:192.0.2.1", 8080, "[::ffff:192.0.2.1]:8080",
         "/"},
        {"http://[1:2:3:4:5:6:7:8]/", "1:2:3:4:5:6:7:8", 80, "[1:2:3:4:5:6:7:8]", "/"},
        {"http://h:00080/", "h", 80, "h:00080", "/"},
        {"http://h/a%20b?q=%41%7e&r=s;t", "h", 80, "h", "/a%20b?q=%41%7e&r=s;t"},
        {"http://h/a#a fragment with blanks\r\n", "h", 80, "h", "/a"},
        {"http://h#f", "h", 80, "h", "/"},
        {"imap://mail.corp", "mail.corp", 143, "mail.corp", "/"},
        {"IMAP://mail.corp/INBOX", "mail.corp", 143, "mail.corp", "/INBOX"},
        {"pop3://mail.corp", "mail.corp", 110, "mail.corp", "/"},
        {"smtp://mail.corp", "mail.corp", 25, "mail.corp", "/"},
        {"smtp://mail.corp:587", "mail.corp", 587, "mail.corp:587", "/"},
        {"imaps://mail.corp", "mail.corp", 993, "mail.corp", "/"},
        {"POP3S://mail.corp/INBOX", "mail.corp", 995, "mail.corp", "/INBOX"},
        {"smtps://mail.corp", "mail.corp", 465, "mail.corp", "/"},
        {"smtps://mail.corp:10465", "mail.corp", 10465, "mail.corp:10465", "/"},
    };
    for (const UrlCase& c : cases) {
        Url url;
        std::string error;
        ASSERT_TRUE(parseUrl(c.text, &url, &error)) << c.text << ": " << error;
        EXPECT_EQ(url.server.host, c.host) << c.text;
        EXPECT_EQ(url.server.port, c.port) << c.text;
        EXPECT_EQ(url.authority, c.authority) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
    }
}

TEST(UrlTest, TheSchemeSaysHowTheTokensTravel) {
    struct SchemeCase {
        const char* text;
        AppProtocol protocol;
        bool secure;  // TLS from the first byte
    };
    const SchemeCase cases[] = {
        {"http://h/", AppProtocol::Http, false},    {"https://h/", AppProtocol::Http, true},
        {"imap://h/", AppProtocol::Imap, false},    {"imaps://h/", AppProtocol::Imap, true},
        {"pop3://h", AppProtocol::Pop3, false},     {"pop3s://h", AppProtocol::Pop3, true},
        {"Smtp://h:587", AppProtocol::Smtp, false}, {"smtps://h", AppProtocol::Smtp, true},
    };
    for (const SchemeCase& c : cases) {
        Url url;
        std::string error;
        ASSERT_TRUE(parseUrl(c.text, &url, &error)) << c.text << ": " << error;
        EXPECT_EQ(url.protocol, c.protocol) << c.text;
        EXPECT_EQ(url.secure, c.secure) << c.text;
    }
}

TEST(UrlTest, HttpsHasPort443AndTheSameRules) {
    const UrlCase cases[] = {
        {"https://intranet/", "intranet", 443, "intranet", "/"},
        {"HTTPS://Intranet:8443/a?b#c", "Intranet", 8443, "Intranet:8443", "/a?b"},
        {"https://[::1]", "::1", 443, "[::1]", "/"},
        {"https://127.0.0.1:443/protected", "127.0.0.1", 443, "127.0.0.1:443", "/protected"},
    };
    for (const UrlCase& c : cases) {
        Url url;
        std::string error;
        ASSERT_TRUE(parseUrl(c.text, &url, &error)) << c.text << ": " << error;
        EXPECT_TRUE(url.secure) << c.text;
        EXPECT_EQ(url.server.host, c.host) << c.text;
        EXPECT_EQ(url.server.port, c.port) << c.text;
        EXPECT_EQ(url.authority, c.authority) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
    }
    Url plain;
    std::string error;
    ASSERT_TRUE(parseUrl("http://h/", &plain, &error));
    EXPECT_FALSE(plain.secure);
    std::string bad;
    EXPECT_FALSE(parseUrl("https://h/a b", &plain, &bad));
    EXPECT_NE(bad.find("the URL has"), std::string::npos) << bad;
}

TEST(UrlTest, ACONNECTNamesHostAndPortAlways) {
    // Unlike the authority of a URL, this form has the port even when it is the default, as a
    // CONNECT request needs both. It is built from an Endpoint, whose IPv6 host has no brackets,
    // so they have to be put back: "::1" and 443 give "[::1]:443".
    const std::pair<Endpoint, const char*> cases[] = {
        {{"intranet", 443}, "intranet:443"},
        {{"127.0.0.1", 8443}, "127.0.0.1:8443"},
        {{"::1", 443}, "[::1]:443"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(authorityForm(c.first), c.second);
    }
}

TEST(UrlTest, TheProxyGetsTheAbsoluteForm) {
    Url url;
    std::string error;
    ASSERT_TRUE(parseUrl("http://h:8080/p?q#f", &url, &error));
    // The request line for a proxy names the whole target, since the proxy has to learn the server
    // from it. The query goes along and the fragment does not.
    EXPECT_EQ(absoluteForm(url), "http://h:8080/p?q");
}

TEST(UrlTest, RefusesWhatItCannotCheckWithAReason) {
    // The reasons are given in part here; the next test has full wordings. "h:80/" and "https//h/"
    // fail at the scheme, because neither begins with one of the accepted prefixes, "://"
    // included.
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://h/",
         "must start with http://, https://, imap://, imaps://, pop3://, pop3s://, "
         "smtp:// or smtps://"},
        {"imapss://h/", "must start with"},
        {"https//h/", "must start with http://"},
        {"https://alice:pw@h/", "may not carry a user or password"},
        {"https://h:0/", "no usable host and port"},
        {"h:80/", "must start with http://"},
        {"imap://alice@mail/", "may not carry a user or password"},
        {"smtp://mail:0", "no usable host and port"},
        {"http://alice:pw@h/", "may not carry a user or password"},
        {"http:///p", "no usable host and port"},
        {"http://h:0/", "no usable host and port"},
        {"http://h:65536/", "no usable host and port"},
        {"http://h:8x/", "no usable host and port"},
        {"http://h:/", "no usable host and port"},
        {"http://[::1/", "no usable host and port"},
    };
    for (const auto& c : cases) {
        Url url;
        std::string error;
        EXPECT_FALSE(parseUrl(c.first, &url, &error)) << c.first;
        EXPECT_NE(error.find(c.second), std::string::npos) << c.first << ": " << error;
    }
}

TEST(UrlTest, ABadCharacterIsNamedWithItsPosition) {
    const std::string host = "the URL has no usable host and port: ";
    const std::string hostName =
        " cannot be part of a host name (letters, digits, \"-\" and \".\")";
    const std::string plainForm =
        " as a plain dotted quad, four decimal numbers from 0 to 255 without leading zeros, like ";
    const std::string notAName =
        ", and a name does not end in a number: write an address" + plainForm + "192.0.2.10";
    const std::pair<std::string, std::string> cases[] = {
        {"http://host/path a", "the URL has a blank at position 17; write it as %20"},
        {"http://h:1/a\r\nX-Injected: 1",
         "the URL has the control character \"\\x0d\" at position 13; write it as %0D"},
        {"http://h/\t",
         "the URL has the control character \"\\x09\" at position 10; write it as %09"},
        {"http://h/\x1b[2J",
         "the URL has the control character \"\\x1b\" at position 10; write it as %1B"},
        {"http://h/?\x7f",
         "the URL has the control character \"\\x7f\" at position 11; write it as %7F"},
        {std::string("http://h/\0", 10),
         "the URL has the control character \"\\x00\" at position 10; write it as %00"},
        {"http://h/caf\xc3\xa9",
         "the URL has the non-ASCII character U+00E9 \"\\xc3\\xa9\" at position 13; write it "
         "as %C3%A9"},
        {"http://h/100%",
         "the URL has a \"%\" at position 13 that two hex digits do not follow; "
         "write a percent sign as %25"},
        {"http://h/%4",
         "the URL has a \"%\" at position 10 that two hex digits do not follow; "
         "write a percent sign as %25"},
        {"http://h/?q=%4g",
         "the URL has a \"%\" at position 13 that two hex digits do not follow; "
         "write a percent sign as %25"},
        {"http://h_1/", host + "\"_\" at position 9" + hostName},
        {"http://h\r\n/", host + "\"\\x0d\" at position 9" + hostName},
        {"http://h h/", host + "a blank at position 9" + hostName},
        {"http://\"h\"/", host + "\"\\\"\" at position 8" + hostName},
        {"http:///p", host + "no host at position 8"},
        {"http://:80/", host + "no host at position 8"},
        {"http://1.2.3.999/", host + "1.2.3.999 is not an IPv4 address" + notAName},
        {"http://1.2.3/", host +
                              "1.2.3 is not a plain dotted quad: a resolver would read it as "
                              "1.2.0.3 (with fewer than four parts, the last one fills the bytes "
                              "left); write the address" +
                              plainForm + "1.2.0.3"},
        {"http://1.2.3.4.5/", host + "1.2.3.4.5 is not an IPv4 address" + notAName},
        {"http://[::1/", host + "the \"[\" at position 8 is not closed by \"]\""},
        {"http://[::1]x/", host + "\"x\" at position 13 cannot follow an IPv6 address: a \":\" "
                                  "and the port can"},
        {"http://[g::1]/", host + "\"g\" at position 9 cannot be part of an IPv6 address"},
        {"http://[]/", host + "[] is not an IPv6 address"},
        {"http://[12345::]/", host + "[12345::] is not an IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", host + "[1:2:3:4:5:6:7:8:9] is not an IPv6 address"},
        {"http://[1::2::3]/", host + "[1::2::3] is not an IPv6 address"},
        {"http://[1:2]/", host + "[1:2] is not an IPv6 address"},
        {"http://[1.2.3.4::]/", host + "[1.2.3.4::] is not an IPv6 address"},
        {"http://h:8x/", host + "\"x\" at position 11 cannot be part of the port"},
        {"http://h:0/", host + "the port 0 is not from 1 to 65535"},
        {"http://h:65536/", host + "the port 65536 is not from 1 to 65535"},
        {"http://h:99999999999999999999/",
         host + "the port 99999999999999999999 is not from 1 to 65535"},
        {"http://h:/", host + "no port after the \":\" at position 9"},
    };
    for (const auto& c : cases) {
        Url url;
        std::string error;
        EXPECT_FALSE(parseUrl(c.first, &url, &error)) << c.first;
        EXPECT_EQ(error, c.second) << c.first;
    }
}

TEST(HostPortTest, NeedsBothParts) {
    Endpoint endpoint;
    std::string error;
    ASSERT_TRUE(parseHostPort("proxy.corp:3128", &endpoint, &error));
    EXPECT_EQ(endpoint.host, "proxy.corp");
    EXPECT_EQ(endpoint.port, 3128u);
    ASSERT_TRUE(parseHostPort("[::1]:8080", &endpoint, &error));
    EXPECT_EQ(endpoint.host, "::1");
    // A missing host, a missing port with or without its colon, and a port out of range get the
    // same reason, which quotes what was typed.
    for (const char* bad : {"proxy.corp", ":3128", "proxy:", "proxy:99999"}) {
        EXPECT_FALSE(parseHostPort(bad, &endpoint, &error)) << bad;
        EXPECT_EQ(error, "--proxy needs HOST:PORT, not \"" + std::string(bad) + "\"");
    }
}

TEST(HostPortTest, TakesTheFormOfAProxySetting) {
    const UrlCase cases[] = {
        {"http://proxy.corp:3128", "proxy.corp", 3128, "", ""},
        {"http://proxy.corp:3128/", "proxy.corp", 3128, "", ""},
        {"HTTP://10.1.2.3:8080/", "10.1.2.3", 8080, "", ""},
        {"http://[::1]:3128/", "::1", 3128, "", ""},
    };
    for (const UrlCase& c : cases) {
        Endpoint endpoint;
        std::string error;
        ASSERT_TRUE(parseHostPort(c.text, &endpoint, &error)) << c.text << ": " << error;
        EXPECT_EQ(endpoint.host, c.host) << c.text;
        EXPECT_EQ(endpoint.port, c.port) << c.text;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"http://proxy:3128/path",
         "--proxy takes no path: give HOST:PORT or http://HOST:PORT/, not "
         "\"http://proxy:3128/path\""},
        {"http://proxy:3128?x",
         "--proxy takes no path: give HOST:PORT or http://HOST:PORT/, not "
         "\"http://proxy:3128?x\""},
        {"http://proxy", "--proxy needs http://HOST:PORT/, not \"http://proxy\""},
        {"http://u:p@proxy:3128/",
         "--proxy needs http://HOST:PORT/, not \"http://u:p@proxy:3128/\""},
        {"https://proxy:3128",
         "--proxy speaks plain HTTP: give HOST:PORT or http://HOST:PORT/, not "
         "\"https://proxy:3128\""},
        {"socks5://proxy:1080",
         "--proxy speaks plain HTTP: give HOST:PORT or http://HOST:PORT/, "
         "not \"socks5://proxy:1080\""},
        {"pro_xy:3128", "--proxy needs HOST:PORT, not \"pro_xy:3128\""},
        {"proxy:3128\x1b[2J", "--proxy needs HOST:PORT, not \"proxy:3128\\x1b[2J\""},
    };
    for (const auto& c : bad) {
        Endpoint endpoint;
        std::string error;
        EXPECT_FALSE(parseHostPort(c.first, &endpoint, &error)) << c.first;
        EXPECT_EQ(error, c.second) << c.first;
    }
}

// Takes words by value, so that putting the program name in front leaves the caller's list as it
// was. parseOptions gets that name at index 0, as main does. options is passed on as it is, so a
// caller that parses twice resets it in between.
bool parse(std::vector<const char*> words, Options* options, std::string* error) {
    words.insert(words.begin(), "zepcheck.exe");
    return parseOptions(static_cast<int>(words.size()), words.data(), options, error);
}

TEST(OptionsTest, EachFormOfTheCommandLine) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"http://h/"}, &options, &error)) << error;
    EXPECT_EQ(options.identity, Identity::LoggedOnSingle);
    EXPECT_FALSE(options.proxied);
    EXPECT_TRUE(options.module.empty());

    options = Options();
    ASSERT_TRUE(parse({"--staged", "--verbose", "http://h/"}, &options, &error)) << error;
    EXPECT_EQ(options.identity, Identity::LoggedOnStaged);
    EXPECT_TRUE(options.verbose);

    options = Options();
    // Both ways to give a value are mixed here: "--user alice" is two words and "--domain=CORP" is
    // one.
    ASSERT_TRUE(parse({"--user", "alice", "--domain=CORP", "--proxy", "p:3128", "--module",
                       "C:\\x\\zepauth.dll", "http://h:81/p"},
                      &options, &error))
        << error;
    EXPECT_EQ(options.identity, Identity::Explicit);
    EXPECT_EQ(options.user, "alice");
    EXPECT_EQ(options.domain, "CORP");
    EXPECT_TRUE(options.proxied);
    EXPECT_EQ(options.proxy.host, "p");
    EXPECT_EQ(options.proxy.port, 3128u);
    EXPECT_EQ(options.module, "C:\\x\\zepauth.dll");
    EXPECT_EQ(options.url.path, "/p");

    options = Options();
    ASSERT_TRUE(parse({"--staged", "--user=bob", "http://h/"}, &options, &error));
    EXPECT_EQ(options.identity, Identity::Explicit) << "--user wins: it names the account";

    options = Options();
    ASSERT_TRUE(parse({"--help"}, &options, &error));
    EXPECT_TRUE(options.help) << "--help needs no URL";
}

TEST(OptionsTest, ABadLineGetsOneReason) {
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"--bogus", "http://h/"}, "unknown option --bogus"},
        {{"-x", "http://h/"}, "unknown option -x"},
        {{"--password", "pw", "http://h/"}, "the password is never an argument"},
        {{"--password=pw", "http://h/"}, "the password is never an argument"},
        {{"--domain", "CORP", "http://h/"}, "--domain needs --user"},
        {{"http://h/", "--user"}, "--user needs a value"},
        {{"--user=", "http://h/"}, "--user needs a value"},
        {{"--proxy", "nowhere", "http://h/"}, "--proxy needs HOST:PORT"},
        {{"http://h/", "http://i/"}, "one URL only"},
        {{"--verbose"}, "no URL given"},
        // The account left out: the URL taken for it is named, with what was forgotten.
        {{"--user", "http://h/"},
         "--user \"http://h/\" looks like the URL: the account was probably left out "
         "(--user DOMAIN\\user URL)"},
        {{"--user", "http://h/", "http://h/"}, "--user \"http://h/\" looks like the URL"},
        {{"--user=imaps://mail.test"}, "--user \"imaps://mail.test\" looks like the URL"},
        {{"--user", "alice", "--domain", "https://h/x"},
         "--domain \"https://h/x\" looks like the URL: the account was probably left out"},
        {{"--user", "x://y", "http://h/"}, "--user \"x://y\" looks like the URL"},
        {{"--insecure", "--cacert", "ca.pem", "https://h/"},
         "--insecure checks no certificate and --cacert checks it against FILE: give one"},
        {{"--cacert=ca.pem", "https://h/", "--insecure"}, "--insecure checks no certificate"},
        {{"--insecure=yes", "https://h/"}, "--insecure takes no value"},
        {{"https://h/", "--cacert"}, "--cacert needs a value"},
        {{"--proxy", "https://p:3128", "https://h/"}, "--proxy speaks plain HTTP"},
        {{"--proxy", "p:3128", "smtps://h/"}, "--proxy is for web URLs only"},
        {{"--proxy", "p:3128", "imap://mail/"}, "--proxy is for web URLs only"},
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parse(c.first, &options, &error)) << c.second;
        EXPECT_NE(error.find(c.second), std::string::npos) << c.second << " / " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Every reason is one line of printable ASCII, whatever was typed.
TEST(OptionsTest, WhatWasTypedIsShownEscapedInTheReason) {
    // A typed backslash is doubled, so that it cannot be mistaken for the start of an escape. In
    // the last row the account has two backslashes and a delete byte: each backslash comes out
    // doubled and the byte becomes \x7f. The timeout "6" would be good by itself; the line end
    // after it means that it is no longer a whole number.
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"--bogus\x1b[2J", "http://h/"}, "unknown option --bogus\\x1b[2J"},
        {{"http://h/", "http://i/\r\n"}, "one URL only, not also \"http://i/\\x0d\\x0a\""},
        {{"--timeout", "6\n", "http://h/"},
         "--timeout needs a whole number of seconds from 1 to 3600, not \"6\\x0a\""},
        {{"--user", "A\\B\\\x7f", "http://h/"},
         "--user needs user, DOMAIN\\user or user@domain, not \"A\\\\B\\\\\\x7f\""},
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parse(c.first, &options, &error)) << c.second;
        EXPECT_EQ(error, c.second);
    }
}

TEST(OptionsTest, TheAccountAsWindowsUsersWriteIt) {
    struct Case {
        std::vector<const char*> words;
        const char* user;
        const char* domain;
        const char* account;
    };
    const Case cases[] = {
        {{"--user", "alice"}, "alice", "", "alice"},
        {{"--user", "alice", "--domain", "CORP"}, "alice", "CORP", "CORP\\alice"},
        {{"--domain=CORP", "--user=alice"}, "alice", "CORP", "CORP\\alice"},
        {{"--user", "ZEPDEMO\\demo"}, "demo", "ZEPDEMO", "ZEPDEMO\\demo"},
        {{"--user=.\\alice"}, "alice", ".", ".\\alice"},
        {{"--user", "alice@example.test"}, "alice@example.test", "", "alice@example.test"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> words = c.words;
        words.push_back("http://h/");
        Options options;
        std::string error;
        ASSERT_TRUE(parse(words, &options, &error)) << c.account << ": " << error;
        EXPECT_EQ(options.identity, Identity::Explicit) << c.account;
        EXPECT_EQ(options.user, c.user) << c.account;
        EXPECT_EQ(options.domain, c.domain) << c.account;
        EXPECT_EQ(accountText(options), c.account);
    }
}

TEST(OptionsTest, AnAccountThatNamesItsDomainTwiceIsRefused) {
    const std::string needs = "--user needs user, DOMAIN\\user or user@domain, not ";
    // The clash must be found in either order of the options. The last three rows have an empty
    // domain, an empty user and a second backslash, so none of them splits into one domain and one
    // user.
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {{"--user", "ZEPDEMO\\demo", "--domain", "CORP"},
         "--user DOMAIN\\user and --domain both name the domain: give it once"},
        {{"--domain", "CORP", "--user", "ZEPDEMO\\demo"},
         "--user DOMAIN\\user and --domain both name the domain: give it once"},
        {{"--user", "alice@example.test", "--domain", "CORP"},
         "--user user@domain and --domain both name the domain: give it once"},
        {{"--user", "\\demo"}, needs + "\"\\\\demo\""},
        {{"--user", "ZEPDEMO\\"}, needs + "\"ZEPDEMO\\\\\""},
        {{"--user", "A\\B\\c"}, needs + "\"A\\\\B\\\\c\""},
    };
    for (const auto& c : cases) {
        std::vector<const char*> words = c.first;
        words.push_back("http://h/");
        Options options;
        std::string error;
        EXPECT_FALSE(parse(words, &options, &error)) << c.second;
        EXPECT_EQ(error, c.second);
    }
}

TEST(OptionsTest, TheProxyAsProxySettingsWriteIt) {
    for (const char* proxy : {"p:3128", "http://p:3128", "http://p:3128/"}) {
        Options options;
        std::string error;
        ASSERT_TRUE(parse({"--proxy", proxy, "http://h/"}, &options, &error)) << proxy << error;
        EXPECT_TRUE(options.proxied);
        EXPECT_EQ(options.proxy.host, "p") << proxy;
        EXPECT_EQ(options.proxy.port, 3128u) << proxy;
    }
    Options options;
    std::string error;
    EXPECT_FALSE(parse({"--proxy=https://p:3128", "http://h/"}, &options, &error));
    EXPECT_NE(error.find("--proxy speaks plain HTTP"), std::string::npos) << error;
}

TEST(OptionsTest, TheCertificateIsCheckedAsTheOptionsSay) {
    struct Case {
        std::vector<const char*> words;
        bool insecure;
        const char* caFile;
    };
    // The default is insecure false and an empty caFile, which the help text describes as the
    // machine's own check. --cacert leaves insecure false, because it changes what the certificate
    // is checked against, not whether it is checked.
    const Case cases[] = {
        {{"https://h/"}, false, ""},
        {{"--insecure", "https://h/"}, true, ""},
        {{"--cacert", "C:\\certs\\ca.pem", "https://h/"}, false, "C:\\certs\\ca.pem"},
        {{"https://h/", "--cacert=ca.der"}, false, "ca.der"},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        ASSERT_TRUE(parse(c.words, &options, &error)) << error;
        EXPECT_EQ(options.insecure, c.insecure) << c.words[0];
        EXPECT_EQ(options.caFile, c.caFile) << c.words[0];
        EXPECT_TRUE(options.url.secure) << c.words[0];
    }
}

TEST(OptionsTest, TheTimeoutIsWholeSecondsFromOneToAnHour) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"http://h/"}, &options, &error));
    EXPECT_EQ(options.timeoutSeconds, 60u);
    // Both ends of the range are accepted. "0060" is 60: the leading zeros do not make it octal,
    // which would give 48.
    const std::pair<const char*, unsigned> good[] = {
        {"1", 1}, {"10", 10}, {"3600", 3600}, {"0060", 60}};
    for (const auto& c : good) {
        options = Options();
        ASSERT_TRUE(parse({"--timeout", c.first, "http://h/"}, &options, &error)) << c.first;
        EXPECT_EQ(options.timeoutSeconds, c.second) << c.first;
    }
    options = Options();
    ASSERT_TRUE(parse({"--timeout=5", "http://h/"}, &options, &error));
    EXPECT_EQ(options.timeoutSeconds, 5u);
    // These are the values just outside the range, then signs, a fraction, a leading blank, a unit
    // and plain letters. The C library's strtol would take "+5", " 5" and the start of "5s", so a
    // parse that relied on it alone would let them through. The 20 digits do not fit 64 bits and
    // must not wrap round to something from 1 to 3600.
    for (const char* bad :
         {"0", "3601", "-5", "+5", "1.5", " 5", "5s", "abc", "99999999999999999999"}) {
        options = Options();
        EXPECT_FALSE(parse({"--timeout", bad, "http://h/"}, &options, &error)) << bad;
        EXPECT_EQ(error, "--timeout needs a whole number of seconds from 1 to 3600, not \"" +
                             std::string(bad) + "\"");
    }
    options = Options();
    EXPECT_FALSE(parse({"http://h/", "--timeout"}, &options, &error));
    EXPECT_EQ(error, "--timeout needs a value");
}

TEST(OptionsTest, TheSchemeForTheServerAndForTheProxyEachDefaultToNtlm) {
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"http://h/"}, &options, &error));
    EXPECT_EQ(options.scheme, Scheme::Ntlm);
    EXPECT_EQ(options.proxyScheme, Scheme::Ntlm);
    struct {
        std::vector<const char*> words;
        Scheme scheme;
        Scheme proxyScheme;
    } const good[] = {
        {{"--scheme", "negotiate"}, Scheme::Negotiate, Scheme::Ntlm},
        {{"--scheme=Negotiate"}, Scheme::Negotiate, Scheme::Ntlm},
        {{"--proxy-scheme", "negotiate"}, Scheme::Ntlm, Scheme::Negotiate},
        {{"--scheme", "negotiate", "--proxy-scheme=NTLM"}, Scheme::Negotiate, Scheme::Ntlm},
        {{"--proxy-scheme", "negotiate", "--scheme", "ntlm"}, Scheme::Ntlm, Scheme::Negotiate},
    };
    for (const auto& c : good) {
        options = Options();
        std::vector<const char*> words = c.words;
        words.push_back("http://h/");
        ASSERT_TRUE(parse(words, &options, &error)) << words[0] << ": " << error;
        EXPECT_EQ(options.scheme, c.scheme) << words[0];
        EXPECT_EQ(options.proxyScheme, c.proxyScheme) << words[0];
    }
    const std::pair<std::vector<const char*>, const char*> bad[] = {
        {{"--scheme", "kerberos"}, "--scheme needs ntlm or negotiate, not \"kerberos\""},
        {{"--proxy-scheme=basic"}, "--proxy-scheme needs ntlm or negotiate, not \"basic\""},
        {{"--scheme", "ntlm\x1b[2J"}, "--scheme needs ntlm or negotiate, not \"ntlm\\x1b[2J\""},
        {{"--scheme="}, "--scheme needs a value"},
    };
    for (const auto& c : bad) {
        options = Options();
        std::vector<const char*> words = c.first;
        words.push_back("http://h/");
        EXPECT_FALSE(parse(words, &options, &error)) << words[0];
        EXPECT_EQ(error, c.second);
    }
}

TEST(OptionsTest, AFlagTakesNoValue) {
    for (const char* flag : {"--staged=1", "--verbose=yes", "--help=me"}) {
        Options options;
        std::string error;
        EXPECT_FALSE(parse({flag, "http://h/"}, &options, &error)) << flag;
        // The reason names the flag without its value: "--staged=1" is cut at the "=" to
        // "--staged".
        EXPECT_EQ(error,
                  std::string(flag).substr(0, std::string(flag).find('=')) + " takes no value");
    }
}

TEST(OptionsTest, HelpListsEveryOptionTheUrlFormsAndTheExitStatuses) {
    const std::string usage = helpText();
    std::vector<std::string> names = optionNames();
    for (const char* expected :
         {"--user", "--domain", "--staged", "--proxy", "--scheme", "--proxy-scheme", "--timeout",
          "--module", "--verbose", "--help", "-h", "/?"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    for (const std::string& name : names) {
        bool alias = name.rfind("--", 0) != 0;
        EXPECT_NE(usage.find((alias ? ", " : "\n  ") + name), std::string::npos)
            << name << " is not explained";
        if (name.rfind("--", 0) == 0 && name != "--help") {
            EXPECT_NE(usage.find("[" + name), std::string::npos) << name << " is not in the usage";
        }
        Options options;
        std::string error;
        std::vector<const char*> words = {name.c_str(), "1", "http://h/"};
        parse(words, &options, &error);
        EXPECT_EQ(error.find("unknown option"), std::string::npos) << name;
    }
    // The phrases as the text reads, wherever its lines break.
    std::string flowing;
    for (char c : usage) {
        if (c != ' ' && c != '\n') {
            flowing += c;
        } else if (!flowing.empty() && flowing.back() != ' ') {
            flowing += ' ';
        }
    }
    // Each exit status with its meaning from the table of outcomes, in order.
    std::string exitStatusText = "Exit status:";
    for (int status = 0; status <= 3; ++status) {
        exitStatusText += " " + std::to_string(status) + " " + exitMeaning(status);
    }
    for (const char* words :
         {"URL: http://HOST[:PORT][/PATH][?QUERY] or https://..., where HOST is a name, an IPv4 "
          "address or an [IPv6] address and PORT is 1 to 65535 (default: 80, 443 for https)",
          "write them percent-encoded (a blank as %20)", "A #fragment is dropped",
          "https:// runs on this machine's own TLS (Schannel), and the server's certificate is "
          "checked as this machine checks it",
          "[--cacert FILE] [--insecure]",
          "do not check the server's certificate (a warning says so on every run with TLS); not "
          "with --cacert",
          "Warnings and notes go to standard error, the steps and the verdict to standard "
          "output.",
          "HOST:PORT or http://HOST:PORT/", "user, DOMAIN\\user or user@domain",
          "1 to 3600 (default: 60)",
          "Or a mail server: imap://HOST[:PORT] (default 143, AUTHENTICATE NTLM), "
          "pop3://HOST[:PORT] (110, AUTH NTLM) or smtp://HOST[:PORT] (25; 587 for submission, "
          "AUTH NTLM); a mailbox in the URL is ignored",
          "STARTTLS (POP3: STLS) is used whenever the server offers it, and the capabilities are "
          "asked for again over TLS; without it, a warning says that the tokens travel in the "
          "clear. imaps:// (993), pop3s:// (995) and smtps:// (465) run over TLS from the first "
          "byte. The certificate is checked as for https://",
          "goes through its CONNECT tunnel (not with a mail URL)",
          "ntlm or negotiate: the HTTP scheme that carries the NTLM messages where the server "
          "offers both (default: ntlm)",
          "the same for the proxy's 407 (default: ntlm)",
          "A server that offers GSS-SPNEGO and not NTLM gets the same NTLM messages under it, "
          "and the empty line that it asks for after the last one",
          exitStatusText.c_str()}) {
        EXPECT_NE(flowing.find(words), std::string::npos) << words;
    }
    size_t start = 0;
    while (start < usage.size()) {
        size_t end = usage.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line end";
        EXPECT_LT(end - start, 80u)
            << "wraps on an 80-column console: " << usage.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(usage.rfind("usage: zepcheck.exe [--user USER", 0), 0u);
}

TEST(PasswordLineTest, ASlipInThePasswordLineGetsOneWarning) {
    const std::string source = "the password read from standard input ";
    const std::string cmd = "; with cmd.exe write \"echo pass| zepcheck ...\"";
    // A tab counts as a blank. Blanks inside the password bring no warning, and those at either
    // end are warned about but kept. The advice about cmd.exe comes with a blank at the end, since
    // there "echo pass | zepcheck" hands on the blank before the bar. A lone blank is both first
    // and last, so it gets the wording for both ends.
    const std::pair<std::string, std::string> cases[] = {
        {"", source + "is empty; the check goes on with an empty password"},
        {"xyzzy", ""},
        {"xy zzy", ""},
        {"xyzzy ", source + "ends in a blank, kept as part of it" + cmd},
        {"xyzzy\t", source + "ends in a blank, kept as part of it" + cmd},
        {" xyzzy", source + "begins with a blank, kept as part of it"},
        {"\txyzzy", source + "begins with a blank, kept as part of it"},
        {" xyzzy ", source + "begins and ends with a blank, kept as part of it" + cmd},
        {" ", source + "begins and ends with a blank, kept as part of it" + cmd},
    };
    for (const auto& c : cases) {
        std::string warning = passwordWarning(c.first.data(), c.first.size());
        EXPECT_EQ(warning, c.second) << "[" << c.first << "]";
        EXPECT_EQ(warning.find("xyzzy"), std::string::npos) << "the password is never shown";
    }
}

}  // namespace

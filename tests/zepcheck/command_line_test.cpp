// zepcheck's command line and URLs: what is accepted, and the one-line reason for what is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zepcheck/options.h"
#include "zepcheck/url.h"

namespace {

struct UrlCase {
    const char* text;
    const char* host;
    unsigned port;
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
        {"imap://mail.corp", "mail.corp", 143, "mail.corp", "/"},
        {"IMAP://mail.corp/INBOX", "mail.corp", 143, "mail.corp", "/INBOX"},
        {"pop3://mail.corp", "mail.corp", 110, "mail.corp", "/"},
        {"smtp://mail.corp", "mail.corp", 25, "mail.corp", "/"},
        {"smtp://mail.corp:587", "mail.corp", 587, "mail.corp:587", "/"},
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
    const std::pair<const char*, Scheme> cases[] = {
        {"http://h/", Scheme::Http},
        {"imap://h/", Scheme::Imap},
        {"pop3://h", Scheme::Pop3},
        {"Smtp://h:587", Scheme::Smtp},
    };
    for (const auto& c : cases) {
        Url url;
        std::string error;
        ASSERT_TRUE(parseUrl(c.first, &url, &error)) << c.first << ": " << error;
        EXPECT_EQ(url.scheme, c.second) << c.first;
    }
}

TEST(UrlTest, TheProxyGetsTheAbsoluteForm) {
    Url url;
    std::string error;
    ASSERT_TRUE(parseUrl("http://h:8080/p?q#f", &url, &error));
    EXPECT_EQ(absoluteForm(url), "http://h:8080/p?q");
}

TEST(UrlTest, RefusesWhatItCannotCheckWithAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/", "https URLs cannot be checked"},
        {"imaps://h/", "imaps URLs cannot be checked: zepcheck has no TLS of its own"},
        {"pop3s://h/", "pop3s URLs cannot be checked"},
        {"smtps://h/", "smtps URLs cannot be checked"},
        {"ftp://h/", "must start with http://, imap://, pop3:// or smtp://"},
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

TEST(HostPortTest, NeedsBothParts) {
    Endpoint endpoint;
    std::string error;
    ASSERT_TRUE(parseHostPort("proxy.corp:3128", &endpoint, &error));
    EXPECT_EQ(endpoint.host, "proxy.corp");
    EXPECT_EQ(endpoint.port, 3128u);
    ASSERT_TRUE(parseHostPort("[::1]:8080", &endpoint, &error));
    EXPECT_EQ(endpoint.host, "::1");
    for (const char* bad : {"proxy.corp", ":3128", "proxy:", "proxy:99999"}) {
        EXPECT_FALSE(parseHostPort(bad, &endpoint, &error)) << bad;
        EXPECT_EQ(error, "--proxy needs HOST:PORT, not \"" + std::string(bad) + "\"");
    }
}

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
        {{"https://h/"}, "https URLs cannot be checked"},
        {{"--proxy", "p:3128", "imap://mail/"}, "--proxy is for http:// URLs only"},
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parse(c.first, &options, &error)) << c.second;
        EXPECT_NE(error.find(c.second), std::string::npos) << c.second << " / " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace

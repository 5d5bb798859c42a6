// The account and the password on their way to the ANSI code page: UTF-8 or the code page's
// bytes read as such, a character outside it or a best-fit lookalike refused, the limits
// counted in the code page's bytes, and nothing left behind in the password's block.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "zepcheck/cli/command_line.h"
#include "zepcheck/cli/identity_text.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/unicode.h"

namespace {

// Code page 1252 as Windows converts it. bestFit makes it turn U+0100 into "A" without saying
// so, as WideCharToMultiByte does without WC_NO_BEST_FIT_CHARS: the check both ways must
// still refuse it.
class FakeCp1252 : public CodePage {
  public:
    explicit FakeCp1252(bool bestFit = false) : bestFit_(bestFit) {}

    unsigned number() const override { return 1252; }

    size_t toWide(const char* text, size_t length, char16_t* out, size_t capacity) const override {
        if (length > capacity) {
            return kNoConversion;
        }
        for (size_t i = 0; i < length; ++i) {
            unsigned char byte = static_cast<unsigned char>(text[i]);
            char16_t c = byte >= 0x80 && byte < 0xa0 ? kHigh[byte - 0x80] : byte;
            if (c == 0) {
                return kNoConversion;  // a byte that code page 1252 leaves undefined
            }
            out[i] = c;
        }
        return length;
    }

    size_t fromWide(const char16_t* text, size_t length, char* out, size_t capacity,
                    bool* usedDefault) const override {
        *usedDefault = false;
        std::string bytes;
        for (size_t i = 0; i < length; ++i) {
            char byte = '?';
            if (text[i] < 0x80 || (text[i] >= 0xa0 && text[i] <= 0xff)) {
                byte = static_cast<char>(text[i]);
            } else if (text[i] == 0x100 && bestFit_) {
                byte = 'A';
            } else {
                bool found = false;
                for (unsigned k = 0; k < 32 && !found; ++k) {
                    found = kHigh[k] != 0 && kHigh[k] == text[i];
                    byte = static_cast<char>(0x80 + k);
                }
                if (!found) {
                    byte = '?';
                    *usedDefault = true;
                }
            }
            bytes += byte;
        }
        if (bytes.size() <= capacity) {
            memcpy(out, bytes.data(), bytes.size());
        }
        return bytes.size();
    }

  private:
    // 0x80 to 0x9f; 0 where the code page defines no character.
    static constexpr char16_t kHigh[32] = {
        0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
        0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};
    bool bestFit_;
};

Password lineOf(const std::string& text) {
    Password line{};
    memcpy(line.text, text.data(), text.size());
    line.length = text.size();
    return line;
}

bool allZero(const Password& password) {
    for (char c : password.text) {
        if (c != 0) {
            return false;
        }
    }
    return password.length == 0;
}

std::string repeated(const std::string& piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

const std::string kOutside =
    " (this machine's ANSI code page, the only text the module takes) cannot hold: it would "
    "reach the server as something else";
const std::string kRefused = "the password holds a character that code page 1252" + kOutside;

TEST(PasswordTextTest, ALineOfStandardInputBecomesTheCodePagesBytesOrIsRefused) {
    struct Case {
        const char* name;
        std::string line;
        PasswordEncoding encoding;
        bool bestFit;
        std::string sent;   // the password in code page 1252, when it is taken
        std::string error;  // else the reason
    };
    const PasswordEncoding detect = PasswordEncoding::Detect;
    const Case cases[] = {
        {"ASCII", "Passwort1", detect, false, "Passwort1", ""},
        {"valid UTF-8", "P\xc3\xa4sswort1", detect, false, "P\xe4sswort1", ""},
        {"the code page's own bytes", "P\xe4sswort1", detect, false, "P\xe4sswort1", ""},
        {"the euro sign in UTF-8",
         "\xe2\x82\xac"
         "uro",
         detect, false, "\x80uro", ""},
        {"the euro sign as cp1252's byte", "\x80uro", detect, false, "\x80uro", ""},
        {"a UTF-8 byte order mark is dropped", "\xef\xbb\xbfpw", detect, false, "pw", ""},
        {"empty", "", detect, false, "", ""},
        // "Ã©" in cp1252 is C3 A9, valid UTF-8 for "é": read as UTF-8 unless told otherwise.
        {"cp1252 text that is valid UTF-8", "\xc3\xa9", detect, false, "\xe9", ""},
        {"... named as ANSI", "\xc3\xa9", PasswordEncoding::Ansi, false, "\xc3\xa9", ""},
        {"... named as UTF-8", "\xc3\xa9", PasswordEncoding::Utf8, false, "\xe9", ""},
        {"UTF-8 named, code page bytes given", "P\xe4ss", PasswordEncoding::Utf8, false, "",
         "the password read from standard input is not valid UTF-8, as --password-encoding "
         "utf-8 says it is"},
        {"neither UTF-8 nor code page text", "a\x81", detect, false, "",
         "the password read from standard input is neither UTF-8 nor text of code page 1252 "
         "(this machine's ANSI code page)"},
        {"ANSI named, an undefined byte", "a\x81", PasswordEncoding::Ansi, false, "",
         "the password read from standard input is not text of code page 1252 (this "
         "machine's ANSI code page)"},
        {"a character outside the code page", "pa\xe4\xb8\xad", detect, false, "", kRefused},
        {"outside it, beyond the BMP", "\xf0\x9f\x98\x80", detect, false, "", kRefused},
        {"a best-fit lookalike, from a converter that says so", "P\xc4\x80ss", detect, false, "",
         kRefused},
        {"a best-fit lookalike, from one that makes it silently", "P\xc4\x80ss", detect, true, "",
         kRefused},
        {"256 bytes", repeated("x", 256), detect, false, repeated("x", 256), ""},
        {"257 bytes", repeated("x", 257), detect, false, "",
         "the password is 257 bytes in code page 1252; the most the NTLM package takes is 256"},
        // Counted after the conversion: 512 bytes of UTF-8 are 256 of the code page.
        {"256 letters of two UTF-8 bytes", repeated("\xc3\xa4", 256), detect, false,
         repeated("\xe4", 256), ""},
        {"257 letters of two UTF-8 bytes", repeated("\xc3\xa4", 257), detect, false, "",
         "the password is 257 bytes in code page 1252; the most the NTLM package takes is 256"},
    };
    for (const Case& c : cases) {
        FakeCp1252 codePage(c.bestFit);
        Password out;
        memset(&out, 0x55, sizeof out);
        std::string error;
        bool ok = passwordFromLine(lineOf(c.line), c.encoding, codePage, &out, &error);
        ASSERT_EQ(ok, c.error.empty()) << c.name << ": " << error;
        if (ok) {
            EXPECT_EQ(std::string(out.text, out.length), c.sent) << c.name;
            EXPECT_EQ(out.text[out.length], '\0') << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_TRUE(allZero(out)) << c.name << ": a refused password is wiped";
        }
    }
}

TEST(PasswordTextTest, TheConsolesCharactersGoTheSameWay) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"P\u00e4sswort1", "P\xe4sswort1"},
        {u"\u20ac", "\x80"},
        {u"P\u0100ss", kRefused},
        {u"\u4e2d", kRefused},
        {std::u16string(256, u'\u00e4'), std::string(256, '\xe4')},
        {std::u16string(257, u'\u00e4'),
         "the password is 257 bytes in code page 1252; the most the NTLM package takes is 256"},
        // The most the console's block holds, all outside the code page: counted, not cut.
        {std::u16string(1023, u'\u4e2d'), kRefused},
    };
    for (bool bestFit : {false, true}) {
        FakeCp1252 codePage(bestFit);
        for (const auto& c : cases) {
            WidePassword wide{};
            memcpy(wide.text, c.first.data(), c.first.size() * sizeof(char16_t));
            wide.length = c.first.size();
            Password out;
            std::string error;
            bool taken = c.second.find("the password") != 0;
            ASSERT_EQ(passwordInCodePage(wide, codePage, &out, &error), taken) << error;
            if (taken) {
                EXPECT_EQ(std::string(out.text, out.length), c.second);
            } else {
                EXPECT_EQ(error, c.second);
                EXPECT_TRUE(allZero(out));
            }
        }
    }
}

TEST(PasswordTextTest, TheCodePageIsNamedAsItIs) {
    class Cp437 : public FakeCp1252 {
        unsigned number() const override { return 437; }
    } codePage;
    Password out;
    std::string error;
    ASSERT_FALSE(passwordFromLine(lineOf(repeated("y", 300)), PasswordEncoding::Detect, codePage,
                                  &out, &error));
    EXPECT_EQ(error,
              "the password is 300 bytes in code page 437; the most the NTLM package takes is 256");
    EXPECT_EQ(passwordTooLong(1023, "bytes"),
              "the password is more than 1023 bytes; the most the NTLM package takes is 256");
}

bool parse(std::vector<const char*> words, Options* options, std::string* error) {
    words.insert(words.begin(), "zepcheck.exe");
    words.push_back("http://h/");
    return parseOptions(static_cast<int>(words.size()), words.data(), options, error);
}

TEST(AccountTextTest, UserAndDomainBecomeTheCodePageOrAUsageError) {
    struct Case {
        std::vector<const char*> words;
        const char* user;  // in code page 1252, when taken
        const char* domain;
        std::string error;  // else the usage error
    };
    const std::string u256 = repeated("u", 256);
    const std::string u257 = repeated("u", 257);
    const std::string d255 = repeated("D", 255);
    const std::string d256 = repeated("D", 256);
    const std::string umlauts257 = repeated("\xc3\xbc", 257);
    const Case cases[] = {
        {{"--user", "alice", "--domain", "ZEPTEST"}, "alice", "ZEPTEST", ""},
        {{"--user", "J\xc3\xbcrgen", "--domain", "ZEPTEST"}, "J\xfcrgen", "ZEPTEST", ""},
        {{"--user", "Z\xc3\x89PTEST\\J\xc3\xbcrgen"}, "J\xfcrgen", "Z\xc9PTEST", ""},
        {{"--user", "\xe2\x82\xac@example.test"}, "\x80@example.test", "", ""},
        {{"--user", "\xc4\x80lice"},
         "",
         "",
         "the user name holds U+0100, which code page 1252" + kOutside},
        {{"--user", "alice", "--domain", "\xe4\xb8\xad"},
         "",
         "",
         "the domain holds U+4E2D, which code page 1252" + kOutside},
        {{"--user", "a\xf0\x9f\x98\x80"},
         "",
         "",
         "the user name holds U+1F600, which code page 1252" + kOutside},
        {{"--user", u256.c_str()}, u256.c_str(), "", ""},
        {{"--user", u257.c_str()},
         "",
         "",
         "the user name is 257 bytes in code page 1252; the most the NTLM package takes is 256"},
        {{"--user", umlauts257.c_str()},
         "",
         "",
         "the user name is 257 bytes in code page 1252; the most the NTLM package takes is 256"},
        {{"--user", "alice", "--domain", d255.c_str()}, "alice", d255.c_str(), ""},
        {{"--user", "alice", "--domain", d256.c_str()},
         "",
         "",
         "the domain is 256 bytes in code page 1252; the most the NTLM package takes is 255"},
        {{"--user", "a\xe4"}, "", "", "the user name is not valid UTF-8"},
        {{"--module", "C:\\\xc4\x80\\zepauth.dll"},
         "",
         "",
         "--module holds U+0100, which code page 1252" + kOutside},
        {{"--cacert", "\xe4\xb8\xad.pem", "--user", "alice"},
         "",
         "",
         "--cacert holds U+4E2D, which code page 1252" + kOutside},
    };
    for (bool bestFit : {false, true}) {
        FakeCp1252 codePage(bestFit);
        for (const Case& c : cases) {
            Options options;
            std::string error;
            ASSERT_TRUE(parse(c.words, &options, &error)) << error;
            bool ok = optionsInCodePage(&options, codePage, &error);
            ASSERT_EQ(ok, c.error.empty()) << c.words[1] << ": " << error;
            if (ok) {
                EXPECT_EQ(options.user, c.user);
                EXPECT_EQ(options.domain, c.domain);
            } else {
                EXPECT_EQ(error, c.error);
            }
        }
    }
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--module", "C:\\\xc3\xa9t\xc3\xa9\\zepauth.dll"}, &options, &error));
    ASSERT_TRUE(optionsInCodePage(&options, FakeCp1252(), &error)) << error;
    EXPECT_EQ(options.module, "C:\\\xe9t\xe9\\zepauth.dll");
    // A path has no limit of its own here: one longer than the password's block is taken whole.
    const std::string longPath = "C:\\" + repeated("\xc3\xa9", 1500);
    options = Options();
    ASSERT_TRUE(parse({"--module", longPath.c_str()}, &options, &error));
    ASSERT_TRUE(optionsInCodePage(&options, FakeCp1252(), &error)) << error;
    EXPECT_EQ(options.module, "C:\\" + repeated("\xe9", 1500));
}

TEST(AccountTextTest, ThePasswordEncodingIsNamedOutrightWithAnAccount) {
    const std::pair<const char*, PasswordEncoding> good[] = {
        {"utf-8", PasswordEncoding::Utf8},
        {"UTF-8", PasswordEncoding::Utf8},
        {"utf8", PasswordEncoding::Utf8},
        {"ansi", PasswordEncoding::Ansi},
    };
    for (const auto& c : good) {
        Options options;
        std::string error;
        ASSERT_TRUE(parse({"--user", "alice", "--password-encoding", c.first}, &options, &error))
            << error;
        EXPECT_EQ(options.passwordEncoding, c.second) << c.first;
    }
    Options options;
    std::string error;
    ASSERT_TRUE(parse({"--user", "alice"}, &options, &error));
    EXPECT_EQ(options.passwordEncoding, PasswordEncoding::Detect);
    const std::pair<std::vector<const char*>, const char*> bad[] = {
        {{"--user", "alice", "--password-encoding", "latin1"},
         "--password-encoding needs utf-8 or ansi, not \"latin1\""},
        {{"--user", "alice", "--password-encoding"}, "--password-encoding needs utf-8 or ansi"},
        {{"--password-encoding=ansi"}, "--password-encoding needs --user"},
    };
    for (const auto& c : bad) {
        Options refused;
        EXPECT_FALSE(parse(c.first, &refused, &error)) << c.second;
        EXPECT_NE(error.find(c.second), std::string::npos) << error;
    }
}

TEST(UnicodeTest, OnlyWholeShortestUtf8IsUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},
        {"\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
        {"\xc3", false},                  // cut short
        {"\xe2\x82", false},              // cut short
        {"\xa9", false},                  // a continuation without its lead
        {"\xc0\x80", false},              // overlong NUL
        {"\xe0\x80\xaf", false},          // overlong "/"
        {"\xf0\x82\x82\xac", false},      // overlong euro
        {"\xed\xa0\x80", false},          // a surrogate
        {"\xf4\x90\x80\x80", false},      // past U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},  // five bytes
        {"\xe9t\xe9", false},             // cp1252 "été"
        {"\xc3\xa9t\xc3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUtf8(c.first.data(), c.first.size()), c.second) << c.first;
    }
    std::string text;
    const char16_t pair[] = {0xd83d, 0xde00};
    ASSERT_TRUE(utf16ToUtf8(pair, 2, &text));
    EXPECT_EQ(text, "\xf0\x9f\x98\x80");
    const char16_t lone[] = {u'a', 0xd83d, u'b'};
    EXPECT_FALSE(utf16ToUtf8(lone, 3, &text));
    const char16_t trailing[] = {0xde00};
    EXPECT_FALSE(utf16ToUtf8(trailing, 1, &text));
    char16_t room[1];
    EXPECT_EQ(utf8ToUtf16("\xf0\x9f\x98\x80", 4, room, 1), kNotConverted) << "the room is short";
}

TEST(UnicodeTest, ANonAsciiCharacterInAUrlIsAdvisedAsItsUtf8Escapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/caf\xc3\xa9",
         "the URL has the non-ASCII character U+00E9 \"\\xc3\\xa9\" at position 13; write it as "
         "%C3%A9"},
        {"http://h/?q=\xe2\x82\xac",
         "the URL has the non-ASCII character U+20AC \"\\xe2\\x82\\xac\" at position 13; write it "
         "as %E2%82%AC"},
        {"imap://h/\xf0\x9f\x98\x80",
         "the URL has the non-ASCII character U+1F600 \"\\xf0\\x9f\\x98\\x80\" at position 10; "
         "write it as %F0%9F%98%80"},
        {"http://h/caf\xe9",
         "the URL has the byte \"\\xe9\", which is not UTF-8, at position 13; write the "
         "character as its UTF-8 bytes, each as %XX"},
        // A sequence that the path's end cuts is no character.
        {"http://h/\xc3#\xa9",
         "the URL has the byte \"\\xc3\", which is not UTF-8, at position 10; write the "
         "character as its UTF-8 bytes, each as %XX"},
    };
    for (const auto& c : cases) {
        Url url;
        std::string error;
        EXPECT_FALSE(parseUrl(c.first, &url, &error)) << c.first;
        EXPECT_EQ(error, c.second);
    }
}

}  // namespace

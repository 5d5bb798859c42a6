// What the report lines say: the schemes a server offers, the NTLM messages' kind, flags and
// names, and the verdict on the final answer.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "zepcheck/check/causes.h"
#include "zepcheck/check/http_steps.h"
#include "zepcheck/check/verdict.h"
#include "zepcheck/http/auth_offer.h"
#include "zepcheck/ntlm/ntlm_message.h"
#include "zepcheck/text/text.h"

namespace {

// The comma has two jobs in these headers: it separates challenges and also the parameters of one
// challenge. So `qop="auth,auth-int", nonce="n"` must stay with Digest, while the NTLM after it
// starts a new challenge. A comma or scheme name inside quotes counts for nothing, even when the
// quotes themselves are escaped.
TEST(AuthOfferTest, FindsEachChallengeOfEachHeader) {
    struct Case {
        std::vector<std::string> values;
        const char* schemes;
        const char* ntlmData;  // null: no NTLM challenge
    };
    const Case cases[] = {
        {{"NTLM"}, "NTLM", ""},
        {{"Negotiate", "NTLM"}, "Negotiate, NTLM", ""},
        {{"Negotiate, NTLM"}, "Negotiate, NTLM", ""},
        {{"ntlm TlRMTVNTUAACAAAA=="}, "ntlm", "TlRMTVNTUAACAAAA=="},
        {{"Basic realm=\"a, b\", NTLM"}, "Basic, NTLM", ""},
        {{"Digest realm=\"x\", qop=\"auth,auth-int\", nonce=\"n\", NTLM abc="},
         "Digest, NTLM",
         "abc="},
        {{"Negotiate"}, "Negotiate", nullptr},
        {{"Basic realm=\"say \\\"NTLM\\\", please\""}, "Basic", nullptr},
        {{"", " , "}, "", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<AuthChallenge> offer = parseChallenges(c.values);
        EXPECT_EQ(schemeList(offer), c.schemes) << c.values[0];
        // The lookup has to ignore case, since one row offers "ntlm" and is still found as "NTLM",
        // while schemeList keeps the spelling the server sent.
        const AuthChallenge* ntlm = findScheme(offer, "NTLM");
        if (c.ntlmData == nullptr) {
            EXPECT_EQ(ntlm, nullptr) << c.values[0];
        } else {
            // This one is an ASSERT because the next line dereferences the pointer; an EXPECT
            // would carry on into a null.
            ASSERT_NE(ntlm, nullptr) << c.values[0];
            EXPECT_EQ(ntlm->data, c.ntlmData) << c.values[0];
        }
    }
}

// Writes the low byte first, over bytes that already exist: the string must reach at least at + 2,
// as nothing here makes it grow. 0x0201 is stored as 01 02.
void put16(std::string* bytes, size_t at, uint32_t value) {
    (*bytes)[at] = static_cast<char>(value & 0xff);
    (*bytes)[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

// Two little-endian halves, low half first, make a little-endian whole: 0x80000201 becomes 01 02
// 00 80.
void put32(std::string* bytes, size_t at, uint32_t value) {
    put16(bytes, at, value & 0xffff);
    put16(bytes, at + 2, value >> 16);
}

// A message of this type with fixedSize bytes of header, flags at flagsAt.
std::string message(uint32_t type, size_t fixedSize, size_t flagsAt, uint32_t flags) {
    // The explicit length keeps the signature's closing null as its eighth byte, so the type that
    // follows belongs at offset 8.
    std::string bytes("NTLMSSP\0", 8);
    // The header gets its full size before put32 writes into it, so fixedSize must cover flagsAt +
    // 4. Security buffers that no later call fills keep length 0 and offset 0.
    bytes.resize(fixedSize, '\0');
    put32(&bytes, 8, type);
    put32(&bytes, flagsAt, flags);
    return bytes;
}

// Appends payload and points the security buffer at at to it.
void addField(std::string* bytes, size_t at, const std::string& payload) {
    // The length goes in twice, as the used and the allocated size, and the offset follows at at +
    // 4.
    put16(bytes, at, static_cast<uint32_t>(payload.size()));
    put16(bytes, at + 2, static_cast<uint32_t>(payload.size()));
    // The offset is the size before the append, which is where the payload will start, so this
    // must run first. For the first field of a 48-byte challenge it is 48.
    put32(bytes, at + 4, static_cast<uint32_t>(bytes->size()));
    bytes->append(payload);
}

// Puts a zero byte after each character, which is UTF-16LE for ASCII input: "WS1" grows from 3 to
// 6 bytes.
std::string utf16(const std::string& ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

const uint32_t kUnicode = 0x00000001;
const uint32_t kNtlm = 0x00000200;

// Builds a type 3 message with its 64-byte header first and the five payloads behind it in call
// order. The caller must make wide agree with flags, because the flags tell the reader how the
// names are encoded.
std::string authenticate(uint32_t flags, size_t ntSize, bool wide) {
    std::string bytes = message(3, 64, 60, flags);
    auto text = [wide](const std::string& s) { return wide ? utf16(s) : s; };
    // The two answers are filler, not computed responses. The tests vary only the length of the
    // second: 24 bytes are to be reported as NTLMv1, 120 as NTLMv2.
    addField(&bytes, 12, std::string(24, 'L'));
    addField(&bytes, 20, std::string(ntSize, 'N'));
    addField(&bytes, 28, text("ZEPTEST"));
    addField(&bytes, 36, text("alice"));
    addField(&bytes, 44, text("WS1"));
    return bytes;
}

TEST(NtlmMessageTest, DescribesEachKindWithoutItsBytes) {
    std::string negotiate = message(1, 40, 12, kUnicode | kNtlm | 0x80000000);
    EXPECT_EQ(describeMessage(inspectMessage(negotiate)),
              "negotiate (type 1), 40 bytes, flags 0x80000201 (UNICODE NTLM 56)");

    // The size in the expected line is the 48-byte header plus 14 bytes for the seven UTF-16
    // characters of the target, 62 in all.
    std::string challenge = message(2, 48, 20, kUnicode | kNtlm);
    addField(&challenge, 12, utf16("ZEPTEST"));
    EXPECT_EQ(describeMessage(inspectMessage(challenge)),
              "challenge (type 2), 62 bytes, flags 0x00000201 (UNICODE NTLM), target \"ZEPTEST\"");

    // 64 header bytes, 24 and 120 for the answers, then 14, 10 and 6 for the wide names make 238.
    // The OEM message below has a 24-byte second answer and 15 bytes of names, hence 127.
    EXPECT_EQ(describeMessage(inspectMessage(authenticate(kUnicode | kNtlm, 120, true))),
              "authenticate (type 3), 238 bytes, flags 0x00000201 (UNICODE NTLM), domain "
              "\"ZEPTEST\", user \"alice\", workstation \"WS1\", NTLMv2 answer");
    EXPECT_EQ(describeMessage(inspectMessage(authenticate(0x00000002 | kNtlm, 24, false))),
              "authenticate (type 3), 127 bytes, flags 0x00000202 (OEM NTLM), domain "
              "\"ZEPTEST\", user \"alice\", workstation \"WS1\", NTLMv1 answer");
}

TEST(NtlmMessageTest, NamesEveryFlagItKnows) {
    // The value has thirteen bits set, and the names are expected from the lowest bit to the
    // highest: 0x1 gives UNICODE first, 0x80000000 gives 56 last.
    EXPECT_EQ(flagNames(0xe2889235),
              "UNICODE REQUEST_TARGET SIGN SEAL NTLM OEM_DOMAIN_SUPPLIED ALWAYS_SIGN "
              "EXTENDED_SESSIONSECURITY TARGET_INFO VERSION 128 KEY_EXCH 56");
    EXPECT_EQ(flagNames(0), "");
}

TEST(NtlmMessageTest, NamesAreShownAsOneLineOfPrintableText) {
    std::string bytes = message(3, 64, 60, kUnicode);
    addField(&bytes, 12, "");
    addField(&bytes, 20, std::string(30, 'N'));
    // The length is passed because the text holds nulls; without it the string would end after the
    // D.
    addField(&bytes, 28, std::string("D\0\"\0\n\0", 6));
    addField(&bytes, 36, std::string("\xe9\0u\0", 4));
    addField(&bytes, 44, "");
    NtlmMessage inspected = inspectMessage(bytes);
    ASSERT_TRUE(inspected.readable) << inspected.problem;
    EXPECT_EQ(inspected.domain, "D\\\"\\x0a");
    EXPECT_EQ(inspected.user, "\\xc3\\xa9u") << "U+00E9 by its UTF-8 bytes";
}

// An AV pair of a challenge's target information: its id, its length and its value.
std::string avPair(uint32_t id, const std::string& value) {
    std::string pair(4, '\0');
    put16(&pair, 0, id);
    put16(&pair, 2, static_cast<uint32_t>(value.size()));
    return pair + value;
}

TEST(NtlmMessageTest, AChallengesDomainsAreReadFromItsTargetInformationWithinItsBounds) {
    const uint32_t kTargetInfo = 0x00800000;
    const std::string kEnd(4, '\0');
    const std::string kNetbios = avPair(2, utf16("ZEPTEST"));
    const std::string kDns = avPair(4, utf16("zep.test"));
    struct Case {
        const char* name;
        uint32_t flags;
        std::string info;
        std::string netbios;
        std::string dns;
    };
    std::string manyPairs;
    for (int i = 0; i < 64; ++i) {
        manyPairs += avPair(7, std::string(8, 'x'));  // a timestamp each
    }
    const Case cases[] = {
        {"both names", kUnicode | kTargetInfo, kNetbios + kDns + kEnd, "ZEPTEST", "zep.test"},
        {"without the flag, none is read", kUnicode, kNetbios + kDns + kEnd, "", ""},
        {"the end of the list ends the reading", kUnicode | kTargetInfo, kNetbios + kEnd + kDns,
         "ZEPTEST", ""},
        {"a pair past the end keeps what came before", kUnicode | kTargetInfo,
         kNetbios + avPair(4, utf16("zep.test")).substr(0, 10), "ZEPTEST", ""},
        {"a length past the end of the buffer", kUnicode | kTargetInfo,
         kNetbios.substr(0, 2) + std::string("\xff\x7f", 2) + kNetbios.substr(4), "", ""},
        {"no more than 64 pairs are looked at", kUnicode | kTargetInfo, manyPairs + kNetbios, "",
         ""},
        {"a name is shown filtered", kUnicode | kTargetInfo, avPair(2, utf16("ZEP\x1b[2J")) + kEnd,
         "ZEP\\x1b[2J", ""},
    };
    for (const Case& c : cases) {
        std::string challenge = message(2, 48, 20, c.flags);
        addField(&challenge, 12, "");
        addField(&challenge, 40, c.info);
        NtlmMessage inspected = inspectMessage(challenge);
        ASSERT_TRUE(inspected.readable) << c.name;
        EXPECT_EQ(inspected.netbiosDomain, c.netbios) << c.name;
        EXPECT_EQ(inspected.dnsDomain, c.dns) << c.name;
    }
}

TEST(NtlmMessageTest, EachNameGoesThroughTheFilter) {
    struct Case {
        uint32_t flags;
        std::string raw;
        std::string shown;
    };
    // The emoji row is a surrogate pair, 0xD83D and 0xDE00: 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, shown as its four UTF-8 bytes. The OEM row is not converted, so its byte e9 is
    // shown as it came. In the last row the length counts the converted text, 1000 bytes, not the
    // 2000 sent.
    const Case cases[] = {
        {kUnicode, utf16("ZEPTEST"), "ZEPTEST"},
        {kUnicode, utf16("\x1b[2Jverdict: accepted\r\n"), "\\x1b[2Jverdict: accepted\\x0d\\x0a"},
        {kUnicode, std::string("\x3d\xd8\x00\xde", 4), "\\xf0\\x9f\\x98\\x80"},  // U+1F600
        {kUnicode,
         std::string("\x00\xd8"
                     "A\0",
                     4),
         "\\xef\\xbf\\xbdA"},                                       // a lone half
        {kUnicode, std::string("\x2d\x4e", 2), "\\xe4\\xb8\\xad"},  // U+4E2D
        {kUnicode, std::string("A\0B", 3), "A"},  // the odd last byte is no character
        {0x00000002, "caf\xe9 \\ \"x\"", "caf\\xe9 \\\\ \\\"x\\\""},
        {kUnicode, utf16(std::string(1000, 'T')),
         std::string(kShownTextLimit, 'T') + "... (1000 bytes in all)"},
    };
    for (const Case& c : cases) {
        std::string challenge = message(2, 48, 20, c.flags);
        addField(&challenge, 12, c.raw);
        NtlmMessage inspected = inspectMessage(challenge);
        ASSERT_TRUE(inspected.readable) << c.shown;
        EXPECT_EQ(inspected.target, c.shown);
        EXPECT_NE(describeMessage(inspected).find(", target \"" + c.shown + "\""),
                  std::string::npos);

        // The same raw bytes now go through the three names of a type 3 message, so a name that
        // skipped the filter would show up here.
        std::string bytes = message(3, 64, 60, c.flags);
        addField(&bytes, 12, "");
        addField(&bytes, 20, std::string(24, 'N'));
        addField(&bytes, 28, c.raw);
        addField(&bytes, 36, c.raw);
        addField(&bytes, 44, c.raw);
        inspected = inspectMessage(bytes);
        ASSERT_TRUE(inspected.readable) << c.shown;
        EXPECT_EQ(inspected.domain, c.shown);
        EXPECT_EQ(inspected.user, c.shown);
        EXPECT_EQ(inspected.workstation, c.shown);
    }
}

TEST(NtlmMessageTest, AMessageThatLiesAboutItselfIsNotRead) {
    std::string outside = authenticate(kUnicode, 120, true);
    // The offset is the last four bytes of the user's security buffer, hence 36 + 4. It now points
    // to 236 in a 238-byte message while the length stays 10, so the field starts inside and ends
    // outside.
    put32(&outside, 36 + 4, static_cast<uint32_t>(outside.size()) - 2);  // user runs past the end
    std::string target = message(2, 48, 20, kUnicode);
    // Eight bytes from offset 44 end at 52, past the 48 bytes of the message.
    put16(&target, 12, 8);
    put32(&target, 16, 44);
    const std::pair<std::string, const char*> cases[] = {
        {"", "not an NTLM message"},
        {"NTLMSSP", "not an NTLM message"},
        {std::string("NTLMSSQ\0\1\0\0\0", 12), "not an NTLM message"},
        {message(4, 40, 12, 0), "no known kind"},
        {message(3, 40, 12, 0), "cut short"},
        {outside, "whose fields lie outside it"},
        {target, "whose target name lies outside it"},
    };
    for (const auto& c : cases) {
        NtlmMessage inspected = inspectMessage(c.first);
        EXPECT_FALSE(inspected.readable) << c.second;
        EXPECT_NE(inspected.problem.find(c.second), std::string::npos) << inspected.problem;
        // Even an unreadable message must be described with its size, "0 bytes" for the empty one.
        EXPECT_NE(describeMessage(inspected).find(std::to_string(c.first.size()) + " bytes"),
                  std::string::npos);
    }
}

TEST(NtlmMessageTest, ReadsTheBase64ThatTheCommandsDeliver) {
    NtlmMessage inspected =
        inspectToken("TlRMTVNTUAABAAAABYIIYgAAAAAoAAAAAAAAACgAAAAGAQAAAAAADw==");
    ASSERT_TRUE(inspected.readable) << inspected.problem;
    EXPECT_EQ(inspected.type, 1u);
    EXPECT_EQ(inspected.size, 40u);
    EXPECT_EQ(inspected.flags, 0x62088205u);
}

HttpResponse response(int status, const char* reason, const char* body) {
    HttpResponse r;
    r.status = status;
    r.reason = reason;
    r.bodyStart = body;
    return r;
}

// The verdict on the answer to the type 3, as the HTTP steps and the table of outcomes give it
// for a handshake that stayed on connection 1 with a challenge that names no domain.
Verdict finalVerdict(const HttpResponse& answer, const Party& party, bool loggedOn) {
    Outcome other = Outcome::OtherFinalAnswer;
    Answered answered = finalAnswerOf(answer, party, &other);
    Facts facts = {{"answer", answered.answer}, {"connection", "1"}, {"who", party.who}};
    Options options;
    options.identity = loggedOn ? Identity::LoggedOnStaged : Identity::Explicit;
    switch (answered.kind) {
        case FinalAnswer::Success:
            return verdictFor(Outcome::Accepted, facts);
        case FinalAnswer::Refusal:
            return verdictFor(refusalOutcome(party, options, false, NtlmMessage(), &facts), facts);
        case FinalAnswer::Ended:
            break;
    }
    return verdictFor(other, facts);
}

TEST(VerdictTest, TheFinalAnswerDecidesTheExitStatus) {
    struct Case {
        int status;
        int refusal;
        bool loggedOn;
        int exitStatus;
        std::string summary;
        const char* cause;
    };
    // The body as the filter shows it: the backslash and the line break escaped.
    const std::string kBody = "\"ZEPTEST\\\\alice\\x0d\\x0amore\"";
    const std::string kStayed = "; the handshake stayed on connection 1";
    const Case cases[] = {
        {200, 401, false, 0, "accepted: 200 OK " + kBody + kStayed, ""},
        {302, 401, false, 0, "accepted: 302 OK " + kBody + kStayed, ""},
        {401, 401, false, 1, "refused: 401 after the answer" + kStayed,
         "the server refused the account or password"},
        {401, 401, true, 1, "refused: 401 after the answer" + kStayed,
         "the server refused the logged-on user's account or its cached password"},
        {407, 407, false, 1, "refused: 407 after the answer" + kStayed,
         "the proxy refused the account or password"},
        {401, 407, false, 3, "the final answer is 401 OK " + kBody + kStayed,
         "the server answered the handshake with a status that is neither acceptance nor "
         "refusal"},
        {500, 401, false, 3, "the final answer is 500 OK " + kBody + kStayed,
         "the server failed after the handshake: see its own log"},
        {502, 407, false, 3, "the final answer is 502 OK " + kBody + kStayed,
         "the proxy, or the server behind it, failed after the handshake: see the proxy's log "
         "first"},
    };
    for (const Case& c : cases) {
        Verdict verdict = finalVerdict(response(c.status, "OK", "  ZEPTEST\\alice\r\nmore"),
                                       c.refusal == 407 ? kProxy : kServer, c.loggedOn);
        EXPECT_EQ(verdict.exitStatus, c.exitStatus) << c.status;
        EXPECT_EQ(verdict.summary, c.summary) << c.status;
        EXPECT_EQ(verdict.cause.compare(0, strlen(c.cause), c.cause), 0)
            << c.status << ": " << verdict.cause;
        EXPECT_EQ(verdict.cause.empty(), c.exitStatus == 0) << "a cause on every failure";
    }
}

TEST(VerdictTest, WhatAServerSaysStaysOnOneShortLine) {
    EXPECT_EQ(statusText(response(200, "OK", "")), "200 OK");
    // An empty reason leaves no gap: the quoted body follows the status directly.
    EXPECT_EQ(statusText(response(404, "", "x\x01y\nsecond line")),
              "404 \"x\\x01y\\x0asecond line\"");
    // The body is cut at 80 characters here, and the note still gives its full length.
    EXPECT_EQ(statusText(response(200, "OK", std::string(200, 'b').c_str())),
              "200 OK \"" + std::string(80, 'b') + "... (200 bytes in all)\"");
    EXPECT_EQ(statusText(response(200, "OK\r\x1b[2J", "not found\r\n")),
              "200 OK\\x0d\\x1b[2J \"not found\"");
}

// The filter's own rules: each kind of byte, the cut, and that its output is always one line of
// printable ASCII from which the text can be read back.
TEST(PrintableTest, ShowsEveryByteOnOneLine) {
    // Escapes have exactly two hex digits, so `\x0db` reads as byte 0d and then the letter b.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Negotiate, NTLM", "Negotiate, NTLM"},
        {"\x1b[2Jverdict", "\\x1b[2Jverdict"},
        {"a\rb", "a\\x0db"},
        {"a\r\nb", "a\\x0d\\x0ab"},
        {"\tx\x7f", "\\x09x\\x7f"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"C:\\dir", "C:\\\\dir"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"caf\xc3\xa9 \xff\x80", "caf\\xc3\\xa9 \\xff\\x80"},
        {"~ }", "~ }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable(c.first, kShownTextLimit), c.second) << c.second;
    }
}

TEST(PrintableTest, ALongTextIsCutAndNamesItsLength) {
    EXPECT_EQ(printable(std::string(60000, 'a'), kShownTextLimit),
              std::string(kShownTextLimit, 'a') + "... (60000 bytes in all)");
    EXPECT_EQ(printable(std::string(kShownTextLimit, 'a'), kShownTextLimit),
              std::string(kShownTextLimit, 'a'))
        << "a text that fits is not cut";
    // The limit counts characters as shown, and the note about the length comes on top of it. An
    // escaped 1b takes four, so after "abc" it needs a limit of 7; at 5 it is dropped whole.
    EXPECT_EQ(printable("abc\x1b", 5), "abc... (4 bytes in all)") << "never inside an escape";
    EXPECT_EQ(printable("abc\x1b", 7), "abc\\x1b");
    EXPECT_EQ(printable("ab\"", 3), "ab... (3 bytes in all)");
    EXPECT_EQ(printable("x", 0), "... (1 bytes in all)");
}

// Reads the filter's output back: the inverse of its escapes.
std::string unescaped(const std::string& shown) {
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            text += shown[i];
        } else if (shown[i + 1] == 'x') {
            text += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            // Three steps here and one from the loop pass the four characters of `\x1b`.
            i += 3;
        } else {
            text += shown[++i];
        }
    }
    return text;
}

TEST(PrintableTest, EveryByteComesOutPrintableAndCanBeReadBack) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
        std::string one(1, static_cast<char>(byte));
        std::string shown = printable(one, kShownTextLimit);
        EXPECT_EQ(unescaped(shown), one) << byte;
        // Control bytes and those from 0x7f up take four characters, the backslash and the quote
        // two, the rest one.
        EXPECT_EQ(shown.size(), byte < 0x20 || byte >= 0x7f   ? 4u
                                : byte == '\\' || byte == '"' ? 2u
                                                              : 1u)
            << byte;
    }
    // The limit must be large enough to avoid a cut. One pass over the 256 bytes shows as 161 * 4
    // + 2 * 2 + 93 = 741 characters, so both passes take 1482.
    std::string shown = printable(all + all, 4096);
    for (char c : shown) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(unescaped(shown), all + all);
}

}  // namespace

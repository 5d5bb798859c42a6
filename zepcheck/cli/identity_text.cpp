#include "zepcheck/cli/identity_text.h"

#include <string.h>

#include <vector>

#include "platform/heap.h"
#include "zepcheck/text/unicode.h"

namespace {

const char kByteOrderMark[] = "\xef\xbb\xbf";

// Whether code[0, length) of the code page reads back as exactly text[0, textLength).
bool readsBackAs(const CodePage& codePage, const char* code, size_t length, const char16_t* text,
                 size_t textLength) {
    // One more unit than the text, so that bytes that read back longer are seen as such. Sized
    // once, never grown: wiping it leaves no copy behind.
    std::vector<char16_t> back(textLength + 1);
    size_t units = codePage.toWide(code, length, back.data(), back.size());
    bool same = units == textLength && memcmp(back.data(), text, units * sizeof *text) == 0;
    wipeMemory(back.data(), back.size() * sizeof back[0]);
    return same;
}

// Whether the one character at text[0, length) has bytes of its own in the code page.
bool holds(const CodePage& codePage, const char16_t* text, size_t length) {
    char code[16];
    bool usedDefault = false;
    size_t bytes = codePage.fromWide(text, length, code, sizeof code, &usedDefault);
    bool held = bytes != CodePage::kNoConversion && bytes <= sizeof code && !usedDefault &&
                readsBackAs(codePage, code, bytes, text, length);
    wipeMemory(code, sizeof code);
    return held;
}

// The first character of text that the code page cannot hold; 0 when each holds alone.
char32_t firstNotHeld(const CodePage& codePage, const char16_t* text, size_t length) {
    for (size_t at = 0; at < length;) {
        size_t begin = at;
        char32_t c = nextUtf16(text, length, &at);
        if (!holds(codePage, text + begin, at - begin)) {
            return c;
        }
    }
    return 0;
}

std::string codePageName(const CodePage& codePage) {
    return "code page " + std::to_string(codePage.number());
}

// What the conversion of what (the user name, the domain ...) to the code page said, as the
// usage error; mayShow says whether its characters may be named (never the password's).
std::string fitError(const std::string& what, const Conversion& conversion, size_t limit,
                     const CodePage& codePage, bool mayShow) {
    const std::string page = codePageName(codePage);
    if (conversion.fit == Fit::OverLimit) {
        return what + " is " + (conversion.counted ? "" : "more than ") +
               std::to_string(conversion.bytes) + " bytes in " + page +
               "; the most the NTLM package takes is " + std::to_string(limit);
    }
    std::string character = mayShow && conversion.character != 0
                                ? codePointName(conversion.character) + ", which"
                                : std::string("a character that");
    return what + " holds " + character + " " + page +
           " (this machine's ANSI code page, the only text the module takes) cannot hold: it "
           "would reach the server as something else";
}

// One option's UTF-8 text in the code page, within limit bytes; false with the usage error.
bool optionInCodePage(std::string* text, const std::string& what, size_t limit,
                      const CodePage& codePage, std::string* error) {
    if (text->empty()) {
        return true;
    }
    std::vector<char16_t> wide(text->size());
    size_t units = utf8ToUtf16(text->data(), text->size(), wide.data(), wide.size());
    if (units == kNotConverted) {
        *error = what + " is not valid UTF-8";
        return false;
    }
    // A character takes at most four bytes in a code page that Windows can make its ANSI one.
    std::vector<char> code(units * 4 + 1);
    size_t written = 0;
    Conversion conversion =
        toCodePage(codePage, wide.data(), units, limit, code.data(), code.size(), &written);
    if (conversion.fit != Fit::Ok) {
        *error = fitError(what, conversion, limit, codePage, true);
        return false;
    }
    text->assign(code.data(), written);
    return true;
}

}  // namespace

Conversion toCodePage(const CodePage& codePage, const char16_t* text, size_t length, size_t limit,
                      char* out, size_t capacity, size_t* written) {
    Conversion conversion;
    *written = 0;
    if (capacity == 0) {
        conversion.fit = Fit::OverLimit;
        conversion.counted = false;
        return conversion;
    }
    out[0] = '\0';
    if (length == 0) {
        return conversion;
    }
    bool usedDefault = false;
    size_t bytes = codePage.fromWide(text, length, out, capacity - 1, &usedDefault);
    if (bytes == CodePage::kNoConversion || usedDefault) {
        conversion.fit = Fit::NotRepresentable;
        conversion.character = firstNotHeld(codePage, text, length);
        wipeMemory(out, capacity);
        return conversion;
    }
    conversion.bytes = bytes;
    if (bytes > capacity - 1 || bytes > limit) {
        conversion.fit = Fit::OverLimit;
        wipeMemory(out, capacity);
        return conversion;
    }
    if (!readsBackAs(codePage, out, bytes, text, length)) {
        conversion.fit = Fit::NotRepresentable;
        conversion.character = firstNotHeld(codePage, text, length);
        wipeMemory(out, capacity);
        return conversion;
    }
    out[bytes] = '\0';
    *written = bytes;
    return conversion;
}

LineDecoding decodePasswordLine(const char* text, size_t length, PasswordEncoding encoding,
                                const CodePage& codePage, WidePassword* out) {
    const size_t room = sizeof out->text / sizeof *out->text;
    bool utf8 = encoding == PasswordEncoding::Utf8 ||
                (encoding == PasswordEncoding::Detect && isUtf8(text, length));
    out->length = 0;
    if (utf8) {
        size_t mark = sizeof kByteOrderMark - 1;
        if (length >= mark && memcmp(text, kByteOrderMark, mark) == 0) {
            text += mark;
            length -= mark;
        }
        size_t units = utf8ToUtf16(text, length, out->text, room);
        if (units != kNotConverted) {
            out->length = units;
            return LineDecoding::Ok;
        }
    } else {
        size_t units = length == 0 ? 0 : codePage.toWide(text, length, out->text, room);
        if (units != CodePage::kNoConversion) {
            out->length = units;
            return LineDecoding::Ok;
        }
    }
    wipePassword(out);
    return utf8 ? LineDecoding::NotUtf8 : LineDecoding::NotCodePage;
}

bool passwordInCodePage(const WidePassword& wide, const CodePage& codePage, Password* out,
                        std::string* error) {
    Conversion conversion = toCodePage(codePage, wide.text, wide.length, kMostPasswordBytes,
                                       out->text, sizeof out->text, &out->length);
    if (conversion.fit == Fit::Ok) {
        return true;
    }
    wipePassword(out);
    *error = fitError("the password", conversion, kMostPasswordBytes, codePage, false);
    return false;
}

bool passwordFromLine(const Password& line, PasswordEncoding encoding, const CodePage& codePage,
                      Password* out, std::string* error) {
    WidePassword wide;
    LineDecoding decoding = decodePasswordLine(line.text, line.length, encoding, codePage, &wide);
    bool ok = decoding == LineDecoding::Ok && passwordInCodePage(wide, codePage, out, error);
    wipePassword(&wide);
    if (decoding == LineDecoding::NotUtf8) {
        *error =
            "the password read from standard input is not valid UTF-8, as "
            "--password-encoding utf-8 says it is";
    } else if (decoding == LineDecoding::NotCodePage) {
        *error = std::string("the password read from standard input is ") +
                 (encoding == PasswordEncoding::Detect ? "neither UTF-8 nor " : "not ") +
                 "text of " + codePageName(codePage) + " (this machine's ANSI code page)";
    }
    if (!ok) {
        wipePassword(out);
    }
    return ok;
}

bool optionsInCodePage(Options* options, const CodePage& codePage, std::string* error) {
    const size_t anyLength = static_cast<size_t>(-1);
    return optionInCodePage(&options->user, "the user name", kMostUserBytes, codePage, error) &&
           optionInCodePage(&options->domain, "the domain", kMostDomainBytes, codePage, error) &&
           optionInCodePage(&options->module, "--module", anyLength, codePage, error) &&
           optionInCodePage(&options->caFile, "--cacert", anyLength, codePage, error);
}

std::string passwordTooLong(size_t count, const char* unit) {
    return "the password is more than " + std::to_string(count) + " " + unit +
           "; the most the NTLM package takes is " + std::to_string(kMostPasswordBytes);
}

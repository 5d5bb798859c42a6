// The account and its password as the module takes them: bytes of the machine's ANSI code
// page, within the NTLM package's limits. Whatever the user typed (UTF-8 from the command line
// or standard input, the code page's own bytes, characters at the console) becomes that text
// exactly, or is refused before any connection: a character that the code page cannot hold is
// never sent as a lookalike, nor a name cut to fit.
#pragma once

#include <stddef.h>

#include <string>

#include "zepcheck/check/options.h"
#include "zepcheck/check/password.h"
#include "zepcheck/cli/code_page.h"

// The most bytes of the code page that the NTLM package takes for each part of the identity.
const size_t kMostUserBytes = 256;
const size_t kMostPasswordBytes = 256;
const size_t kMostDomainBytes = 255;

enum class Fit {
    Ok,
    NotRepresentable,  // a character that the code page cannot hold
    OverLimit,         // more bytes than the limit
};

struct Conversion {
    Fit fit = Fit::Ok;
    size_t bytes = 0;        // its length in the code page, as far as it could be counted
    bool counted = true;     // false: bytes is only a lower bound, the text did not fit the room
    char32_t character = 0;  // NotRepresentable: the first character at fault, when it was found
};

// text[0, length) of UTF-16 into the code page at out[0, capacity), NUL-terminated, when it
// fits within limit bytes (and capacity - 1). Checked both ways: the bytes must turn back
// into the same text, so that a best-fit lookalike ("A" for U+0100) is refused even from a
// conversion that made one. No copy of text is left anywhere but out (wiped by the caller).
Conversion toCodePage(const CodePage& codePage, const char16_t* text, size_t length, size_t limit,
                      char* out, size_t capacity, size_t* written);

// Which encoding a password line of standard input is read in; kept for the message.
enum class LineDecoding { Ok, NotUtf8, NotCodePage };

// The line text[0, length), without its line end, as UTF-16 in *out: by encoding, or for
// Detect as UTF-8 when it is valid UTF-8 from end to end, else as the code page. A UTF-8 byte
// order mark before it is dropped. *out is wiped unless it is Ok.
LineDecoding decodePasswordLine(const char* text, size_t length, PasswordEncoding encoding,
                                const CodePage& codePage, WidePassword* out);

// The password typed at the console, or decoded from standard input, into *out within its
// limit. False with the one-line reason, *out wiped; the reason never holds a character of it.
bool passwordInCodePage(const WidePassword& wide, const CodePage& codePage, Password* out,
                        std::string* error);

// A password line of standard input (raw bytes in line) into *out: decodePasswordLine, then
// passwordInCodePage. Every copy on the way is wiped, line excepted (the caller's).
bool passwordFromLine(const Password& line, PasswordEncoding encoding, const CodePage& codePage,
                      Password* out, std::string* error);

// The user, the domain, the module and the CA file, read from the command line as UTF-8, into
// the code page, the user and the domain within their limits. False with the usage error,
// which names the character at fault or the limit and the code page.
bool optionsInCodePage(Options* options, const CodePage& codePage, std::string* error);

// "the password is more than 1023 bytes; ...": what a line too long for its block gets, counted
// in unit ("bytes" from standard input, "characters" at the console).
std::string passwordTooLong(size_t count, const char* unit);

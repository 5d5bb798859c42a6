#include "zepcheck/cli/password_prompt.h"

#include <windows.h>

#include "zepcheck/cli/identity_text.h"

namespace {

enum class LineRead { Line, Empty, TooLong };

// One line of up to capacity - 1 units into text, read a unit at a time through read(unit):
// nothing past the line is consumed, and no buffer other than text ever holds it. The line
// end (LF, or CR LF) is dropped.
template <typename Unit, typename Read>
LineRead readLine(Unit* text, size_t capacity, size_t* length, Read read) {
    *length = 0;
    bool any = false;
    for (;;) {
        Unit c = 0;
        if (!read(&c)) {
            // A pipe that ends reports a broken pipe or a read of nothing: the end of input.
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        if (*length + 1 >= capacity) {
            return LineRead::TooLong;
        }
        text[(*length)++] = c;
    }
    if (*length > 0 && text[*length - 1] == '\r') {
        --*length;
    }
    text[*length] = 0;
    return any ? LineRead::Line : LineRead::Empty;
}

// The prompt in the console's own characters when standard error is the console, else as
// bytes of the ANSI code page.
void writePrompt(const std::string& prompt) {
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    wchar_t wide[512];
    int units = prompt.empty() ? 0
                               : MultiByteToWideChar(CP_ACP, 0, prompt.data(),
                                                     static_cast<int>(prompt.size()), wide, 512);
    if (units > 0 && GetConsoleMode(out, &mode) != 0) {
        WriteConsoleW(out, wide, static_cast<DWORD>(units), &written, nullptr);
    } else {
        WriteFile(out, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    }
}

// Turns the console's echo off while the line is typed, and restores it. The console gives
// characters, so the line is never taken for bytes of some code page.
LineRead readAtConsole(HANDLE input, DWORD mode, const std::string& prompt, WidePassword* wide) {
    // Echo off before the prompt: what is typed as soon as it shows is never echoed.
    SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    writePrompt(prompt);
    LineRead read = readLine(wide->text, sizeof wide->text / sizeof *wide->text, &wide->length,
                             [input](char16_t* c) {
                                 wchar_t unit = 0;
                                 DWORD got = 0;
                                 BOOL ok = ReadConsoleW(input, &unit, 1, &got, nullptr);
                                 *c = static_cast<char16_t>(unit);
                                 return ok && got == 1;
                             });
    SetConsoleMode(input, mode);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, nullptr);
    return read;
}

LineRead readFromInput(HANDLE input, Password* line) {
    return readLine(line->text, sizeof line->text, &line->length, [input](char* c) {
        DWORD got = 0;
        return ReadFile(input, c, 1, &got, nullptr) && got == 1;
    });
}

}  // namespace

bool readPassword(const std::string& prompt, PasswordEncoding encoding, const CodePage& codePage,
                  Password* password, std::string* error) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool console =
        input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode) != 0;
    // Static, as the password's own block is: the whole line never sits on a stack that the
    // calls after it would leave unwiped.
    static WidePassword wide;
    static Password line;
    LineRead read =
        console ? readAtConsole(input, mode, prompt, &wide) : readFromInput(input, &line);
    bool ok = false;
    if (read == LineRead::Line) {
        ok = console ? passwordInCodePage(wide, codePage, password, error)
                     : passwordFromLine(line, encoding, codePage, password, error);
    } else {
        *error =
            read == LineRead::TooLong
                ? (console ? passwordTooLong(sizeof wide.text / sizeof *wide.text - 1, "characters")
                           : passwordTooLong(sizeof line.text - 1, "bytes"))
                : "no password was read: give it as one line on standard input";
    }
    wipePassword(&wide);
    wipePassword(&line);
    if (!ok) {
        wipePassword(password);
    }
    return ok;
}

#include "zepcheck/cli/password_prompt.h"

#include <windows.h>

#include "platform/heap.h"

namespace {

enum class LineRead { Line, Empty, TooLong };

// Reads up to a line feed, one byte at a time: nothing past the line is consumed, and no
// buffer other than the password's own ever holds it.
LineRead readLine(HANDLE input, bool console, Password* password) {
    password->length = 0;
    bool any = false;
    for (;;) {
        char c = 0;
        DWORD got = 0;
        BOOL ok = console ? ReadConsoleA(input, &c, 1, &got, nullptr)
                          : ReadFile(input, &c, 1, &got, nullptr);
        if (!ok || got == 0) {
            // A pipe that ends reports a broken pipe or a read of nothing: the end of input.
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        if (password->length + 1 >= sizeof password->text) {
            return LineRead::TooLong;
        }
        password->text[password->length++] = c;
    }
    if (password->length > 0 && password->text[password->length - 1] == '\r') {
        --password->length;
    }
    password->text[password->length] = '\0';
    return any ? LineRead::Line : LineRead::Empty;
}

// Turns the console's echo off while the line is typed, and restores it.
LineRead readAtConsole(HANDLE input, DWORD mode, const std::string& prompt, Password* password) {
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    WriteFile(out, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    LineRead read = readLine(input, true, password);
    SetConsoleMode(input, mode);
    WriteFile(out, "\r\n", 2, &written, nullptr);
    return read;
}

}  // namespace

bool readPassword(const std::string& prompt, Password* password, std::string* error) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool console =
        input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode) != 0;
    LineRead read =
        console ? readAtConsole(input, mode, prompt, password) : readLine(input, false, password);
    if (read == LineRead::Line) {
        return true;
    }
    wipePassword(password);
    *error = read == LineRead::TooLong
                 ? "the password is longer than " + std::to_string(sizeof password->text - 1) +
                       " characters"
                 : "no password was read: give it as one line on standard input";
    return false;
}

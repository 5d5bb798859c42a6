// Fuzzes zepcheck's command line and the URL in it. Each input is split at its NUL bytes into
// the arguments after the program's name. A line that is refused gets one line of printable
// ASCII that says why; a line that is taken gives a request target and a Host value that can
// go into a request as they are (no blank, control byte or non-ASCII byte, each '%' an escape)
// and values within their bounds.
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "zepcheck/cli/command_line.h"
#include "zepcheck/net/url.h"

namespace {

// Printable ASCII without blanks: what a request line can carry as one token.
bool isRequestToken(const std::string& text) {
    for (char c : text) {
        if (c <= 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool percentSignsAreEscapes(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' &&
            (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
            return false;
        }
    }
    return true;
}

void checkEndpoint(const Endpoint& endpoint) {
    require(!endpoint.host.empty(), "an empty host");
    require(isRequestToken(endpoint.host), "a host that a request cannot carry");
    require(endpoint.port >= 1 && endpoint.port <= 65535, "a port out of range");
}

void checkTaken(const Options& options) {
    require(options.timeoutSeconds >= 1 && options.timeoutSeconds <= 3600,
            "a timeout out of range");
    if (options.help) {
        return;
    }
    require(options.url.path.size() >= 1 && options.url.path[0] == '/',
            "a request target that is not in origin form");
    require(isRequestToken(options.url.path), "a request target that a request cannot carry");
    require(percentSignsAreEscapes(options.url.path), "a '%' that is not an escape");
    require(isRequestToken(options.url.authority), "a Host value that a request cannot carry");
    require(isRequestToken(absoluteForm(options.url)), "an absolute form that is not one token");
    checkEndpoint(options.url.server);
    if (options.proxied) {
        checkEndpoint(options.proxy);
    }
    require((options.identity == Identity::Explicit) == !options.user.empty(),
            "an explicit identity without its user, or a user without it");
    require(options.user.find('\\') == std::string::npos, "DOMAIN\\user was not split");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    std::vector<const char*> argv = {"zepcheck.exe"};
    for (const std::string& piece : pieces) {
        argv.push_back(piece.c_str());
    }
    argv.push_back(nullptr);

    Options options;
    std::string error;
    if (parseOptions(static_cast<int>(argv.size() - 1), argv.data(), &options, &error)) {
        checkTaken(options);
    } else {
        require(!error.empty(), "a refusal without its reason");
        require(isPrintableLine(error), "a reason that is not one printable line");
        require(error.size() < 1024, "a reason longer than a line");
    }
    return 0;
}

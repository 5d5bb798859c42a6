#include "zepcheck/http_response.h"

#include <ctype.h>
#include <stdlib.h>

#include "zepcheck/text.h"

namespace {

// Nothing in an authentication handshake comes near these; they bound a broken peer.
const size_t kMaxHeaderBytes = 64 * 1024;
const size_t kMaxBodyBytes = 16 * 1024 * 1024;
const size_t kShownBodyBytes = 512;

// Makes sure pending holds at least count bytes.
bool need(ByteSource* source, std::string* pending, size_t count) {
    while (pending->size() < count) {
        if (!source->fill(pending)) {
            return false;
        }
    }
    return true;
}

bool readLine(ByteSource* source, std::string* pending, std::string* line) {
    size_t end;
    while ((end = pending->find('\n')) == std::string::npos) {
        if (pending->size() > kMaxHeaderBytes || !source->fill(pending)) {
            return false;
        }
    }
    *line = pending->substr(0, end);
    if (!line->empty() && (*line)[line->size() - 1] == '\r') {
        line->erase(line->size() - 1);
    }
    pending->erase(0, end + 1);
    return true;
}

// Takes count body bytes out of pending, keeping the first ones to show.
bool takeBody(ByteSource* source, std::string* pending, size_t count, HttpResponse* response) {
    if (!need(source, pending, count)) {
        return false;
    }
    size_t shown = kShownBodyBytes - response->bodyStart.size();
    response->bodyStart += pending->substr(0, count < shown ? count : shown);
    pending->erase(0, count);
    return true;
}

bool readChunked(ByteSource* source, std::string* pending, HttpResponse* response) {
    size_t total = 0;
    std::string line;
    for (;;) {
        if (!readLine(source, pending, &line)) {
            return false;
        }
        char* end = nullptr;
        unsigned long size = strtoul(line.c_str(), &end, 16);
        if (end == line.c_str() || size > kMaxBodyBytes - total) {
            return false;
        }
        total += size;
        if (size == 0) {
            break;
        }
        if (!takeBody(source, pending, size, response) || !readLine(source, pending, &line)) {
            return false;
        }
    }
    // Trailer fields up to the empty line.
    do {
        if (!readLine(source, pending, &line)) {
            return false;
        }
    } while (!line.empty());
    return true;
}

bool readUntilClosed(ByteSource* source, std::string* pending, HttpResponse* response) {
    while (source->fill(pending)) {
        if (pending->size() > kMaxBodyBytes) {
            return false;
        }
    }
    return takeBody(source, pending, pending->size(), response);
}

bool parseStatusLine(const std::string& line, HttpResponse* response, bool* http10) {
    if (line.compare(0, 7, "HTTP/1.") != 0 || line.size() < 12 || line[8] != ' ') {
        return false;
    }
    *http10 = line[7] == '0';
    for (size_t i = 9; i < 12; ++i) {
        if (!isdigit(static_cast<unsigned char>(line[i]))) {
            return false;
        }
    }
    response->status = atoi(line.substr(9, 3).c_str());
    response->reason = line.size() > 13 ? line.substr(13) : "";
    return true;
}

bool readHead(ByteSource* source, std::string* pending, HttpResponse* response, bool* http10) {
    std::string line;
    if (!readLine(source, pending, &line) || !parseStatusLine(line, response, http10)) {
        return false;
    }
    size_t headerBytes = 0;
    while (readLine(source, pending, &line)) {
        headerBytes += line.size();
        if (line.empty()) {
            return true;
        }
        size_t colon = line.find(':');
        if (headerBytes > kMaxHeaderBytes || colon == std::string::npos) {
            return false;
        }
        response->headers.emplace_back(trimmed(line.substr(0, colon)),
                                       trimmed(line.substr(colon + 1)));
    }
    return false;
}

bool listHas(const std::vector<std::string>& values, const char* word) {
    for (const std::string& value : values) {
        if (containsIgnoringCase(value, word)) {
            return true;
        }
    }
    return false;
}

bool readBody(ByteSource* source, std::string* pending, HttpResponse* response) {
    std::vector<std::string> lengths = headerValues(*response, "Content-Length");
    if (listHas(headerValues(*response, "Transfer-Encoding"), "chunked")) {
        return readChunked(source, pending, response);
    }
    if (!lengths.empty()) {
        char* end = nullptr;
        unsigned long length = strtoul(lengths[0].c_str(), &end, 10);
        return *end == '\0' && length <= kMaxBodyBytes &&
               takeBody(source, pending, length, response);
    }
    if (response->status == 204 || response->status == 304) {
        return true;
    }
    response->closes = true;
    return readUntilClosed(source, pending, response);
}

}  // namespace

bool readResponse(ByteSource* source, std::string* pending, HttpResponse* response,
                  std::string* error) {
    do {
        *response = HttpResponse();
        bool http10 = false;
        if (!readHead(source, pending, response, &http10)) {
            *error = response->status == 0 && pending->empty()
                         ? "the connection was closed without an answer"
                         : "the answer is not a readable HTTP response";
            return false;
        }
        std::vector<std::string> connection = headerValues(*response, "Connection");
        std::vector<std::string> proxyConnection = headerValues(*response, "Proxy-Connection");
        response->closes = listHas(connection, "close") || listHas(proxyConnection, "close") ||
                           (http10 && !listHas(connection, "keep-alive") &&
                            !listHas(proxyConnection, "keep-alive"));
    } while (response->status >= 100 && response->status < 200);
    if (!readBody(source, pending, response)) {
        *error = "the connection ended inside the response's body";
        return false;
    }
    return true;
}

std::vector<std::string> headerValues(const HttpResponse& response, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& header : response.headers) {
        if (equalsIgnoringCase(header.first, name)) {
            values.push_back(header.second);
        }
    }
    return values;
}

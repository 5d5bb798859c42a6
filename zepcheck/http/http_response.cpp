#include "zepcheck/http/http_response.h"

#include <ctype.h>
#include <stdint.h>

#include "zepcheck/net/limits.h"
#include "zepcheck/net/tls_record.h"
#include "zepcheck/text/text.h"

namespace {

// A declared length or chunk size above this cannot be the size of anything a server holds.
const uint64_t kMaxLength = INT64_MAX;
// How much of a line that is not what it should be is shown.
const size_t kShownLineBytes = 60;

// Where the reader is, for what a failure there says.
enum class Part { Head, Body, Trailer };

struct Reader {
    ByteSource* source;
    std::string* pending;
    HttpResponse* response;
    std::string* error;
    size_t budget;          // bytes that the current head, trailer or size line may still take
    bool chunked;           // the body is chunked
    uint64_t bodyRead;      // body bytes read so far, chunk data only when chunked
    uint64_t bodyDeclared;  // the Content-Length, when the body has one
};

bool fail(Reader* r, ReadFailure failure, const std::string& text) {
    r->response->failure = failure;
    *r->error = text;
    return false;
}

bool framing(Reader* r, const std::string& text) { return fail(r, ReadFailure::Framing, text); }

bool more(Reader* r) { return r->source->fill(r->pending); }

// The first line of text, cut short and filtered, to show what came instead.
std::string shown(const std::string& text) {
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    return inQuotes(line.substr(0, kShownLineBytes), kShownLineBytes);
}

bool endedInside(Reader* r, Part part) {
    std::string text = "the connection ended inside the response's ";
    if (part == Part::Head) {
        size_t received = kMaxHeadBytes - r->budget + r->pending->size();
        text += "header section, after " + std::to_string(received) + " bytes";
    } else if (part == Part::Trailer) {
        text += "trailer section, after its chunked body";
    } else if (r->chunked) {
        text += "chunked body, after " + std::to_string(r->bodyRead) + " bytes of data";
    } else {
        text += "body, after " + std::to_string(r->bodyRead) + " of " +
                std::to_string(r->bodyDeclared) + " bytes";
    }
    return fail(r, ReadFailure::ClosedInside, text);
}

bool closedWithoutAnswer(Reader* r, int interims) {
    std::string text = "the connection was closed without an answer";
    if (interims > 0) {
        text = "the connection was closed without a final answer, after " +
               std::to_string(interims) + " interim (1xx) answer" + (interims > 1 ? "s" : "");
    }
    return fail(r, ReadFailure::Closed, text);
}

bool tooLarge(Reader* r, Part part) {
    const char* what = part == Part::Head      ? "the response's header section is larger"
                       : part == Part::Trailer ? "the response's trailer section is larger"
                                               : "a chunk size line is longer";
    return framing(r, std::string(what) + " than " + std::to_string(kMaxHeadBytes / 1024) +
                          " KiB (zepcheck's limit)");
}

const char* partName(Part part) {
    return part == Part::Head      ? "header section"
           : part == Part::Trailer ? "trailer section"
                                   : "chunked body";
}

// Takes the next line off pending, without its line end (CRLF or a bare LF), reading more as
// needed. The line and its end count against the budget of what it belongs to.
bool readLine(Reader* r, Part part, std::string* line) {
    size_t end;
    size_t searched = 0;  // a line that comes a byte at a time is searched once
    while ((end = r->pending->find('\n', searched)) == std::string::npos) {
        searched = r->pending->size();
        if (r->pending->size() >= r->budget) {
            return tooLarge(r, part);
        }
        if (!more(r)) {
            return endedInside(r, part);
        }
    }
    if (end >= r->budget) {
        return tooLarge(r, part);
    }
    size_t length = end > 0 && (*r->pending)[end - 1] == '\r' ? end - 1 : end;
    line->assign(*r->pending, 0, length);
    if (line->find('\r') != std::string::npos) {
        return framing(r, std::string("a bare CR inside a line of the response's ") +
                              partName(part) + " (RFC 9112 section 2.2): " + shown(*line));
    }
    r->pending->erase(0, end + 1);
    r->budget -= end + 1;
    return true;
}

const char kHttp1[] = "HTTP/1.";
const size_t kHttp1Size = sizeof kHttp1 - 1;

// Whether text may still be the start of an HTTP/1.x status line, as far as it goes.
bool mayBeHttp1(const std::string& text) {
    size_t n = text.size() < kHttp1Size ? text.size() : kHttp1Size;
    return text.compare(0, n, kHttp1, n) == 0;
}

// HTTP/1.x, one space, a status code from 100 to 599, then nothing or a space and the reason.
bool isStatusLine(const std::string& line) {
    return line.size() >= 12 && mayBeHttp1(line) && isDecimalDigit(line[7]) && line[8] == ' ' &&
           line[9] >= '1' && line[9] <= '5' && isDecimalDigit(line[10]) &&
           isDecimalDigit(line[11]) && (line.size() == 12 || line[12] == ' ');
}

bool notHttp1(Reader* r, const std::string& text) {
    return framing(r, "not an HTTP/1.x answer (RFC 9112 section 4): it begins " + shown(text));
}

// The status code of a line that is a status line but for its code.
std::string statusCodeOf(const std::string& line) {
    return line.size() > 9 ? line.substr(9, line.find(' ', 9) - 9) : "";
}

// A status line whose code is a number but not three digits from 100 to 599:
// "HTTP/1.1 2000000 OK".
bool hasStatusOutOfRange(const std::string& line) {
    std::string code = statusCodeOf(line);
    return mayBeHttp1(line) && isDecimalDigit(line[7]) && line[8] == ' ' && !code.empty() &&
           code.find_first_not_of("0123456789") == std::string::npos;
}

bool statusOutOfRange(Reader* r, const std::string& line) {
    return framing(r, "the status code " + shown(statusCodeOf(line)) +
                          " is out of range: HTTP/1.x has three digits from 100 to 599 (RFC 9110 "
                          "section 15)");
}

bool tlsRecord(Reader* r) {
    r->response->tlsRecord = true;
    const char* what = (*r->pending)[0] == 0x15 ? "a TLS alert" : "a TLS handshake record";
    return framing(r, std::string(what) + ", not an HTTP/1.x answer");
}

bool readStatusLine(Reader* r, int interims, bool* http10) {
    // The first bytes are judged as they come: a peer that speaks no HTTP/1.x may never send a
    // line end, or send one only after a flood.
    while (r->pending->size() < kHttp1Size && mayBeHttp1(*r->pending) &&
           r->pending->find('\n') == std::string::npos) {
        if (!more(r)) {
            return r->pending->empty() ? closedWithoutAnswer(r, interims)
                                       : endedInside(r, Part::Head);
        }
    }
    // A TLS record is told by its first bytes; a TLS port sends one, an alert most often, in
    // answer to plain text.
    while (r->pending->size() < kTlsRecordStart && mayBeTlsRecord(*r->pending) && more(r)) {
    }
    if (beginsWithTlsRecord(*r->pending)) {
        return tlsRecord(r);
    }
    if (!mayBeHttp1(*r->pending)) {
        return notHttp1(r, *r->pending);
    }
    std::string line;
    if (!readLine(r, Part::Head, &line)) {
        return false;
    }
    if (!isStatusLine(line)) {
        return hasStatusOutOfRange(line) ? statusOutOfRange(r, line) : notHttp1(r, line);
    }
    *http10 = line[7] == '0';
    r->response->status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    r->response->reason = line.size() > 13 ? line.substr(13) : "";
    return true;
}

// Header or trailer fields up to the empty line; the trailer's are read and dropped.
bool readFields(Reader* r, Part part) {
    std::string line;
    for (;;) {
        if (!readLine(r, part, &line)) {
            return false;
        }
        if (line.empty()) {
            return true;
        }
        // A line that begins with whitespace continues the one before (obs-fold): unfolding it
        // would read one field's value into another's, so it is refused, as a server must
        // refuse it in a request.
        if (line[0] == ' ' || line[0] == '\t') {
            return framing(
                r, std::string("a folded line (obs-fold) in the response's ") + partName(part) +
                       ", which zepcheck does not unfold (RFC 9112 section 5.2): " + shown(line));
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return framing(r, std::string("a line without a colon in the response's ") +
                                  partName(part) + " (RFC 9112 section 5): " + shown(line));
        }
        if (colon == 0) {
            return framing(r, std::string("a field without a name in the response's ") +
                                  partName(part) + " (RFC 9112 section 5): " + shown(line));
        }
        // "Content-Length : 3" may be read as Content-Length by one reader and as another
        // name by the next: no whitespace between the name and the colon.
        if (line[colon - 1] == ' ' || line[colon - 1] == '\t') {
            return framing(r, std::string("whitespace between a field's name and its colon in "
                                          "the response's ") +
                                  partName(part) + " (RFC 9112 section 5.1): " + shown(line));
        }
        if (part == Part::Head) {
            r->response->headers.emplace_back(line.substr(0, colon),
                                              trimmed(line.substr(colon + 1)));
        }
    }
}

bool readHead(Reader* r, int interims, bool* http10) {
    *r->response = HttpResponse();
    r->budget = kMaxHeadBytes;
    return readStatusLine(r, interims, http10) && readFields(r, Part::Head);
}

// Reads heads until a final one: interim (1xx) answers say only that the server is working.
bool readFinalHead(Reader* r, bool* http10) {
    for (int interims = 0;; ++interims) {
        if (!readHead(r, interims, http10)) {
            return false;
        }
        if (r->response->status >= 200) {
            return true;
        }
        if (r->response->status == 101) {
            return framing(r,
                           "a 101 (Switching Protocols) answer, though no protocol switch was "
                           "asked for (RFC 9110 section 15.2.2)");
        }
        if (interims == kMaxInterimAnswers) {
            return framing(r, "more than " + std::to_string(kMaxInterimAnswers) +
                                  " interim (1xx) answers (zepcheck's limit)");
        }
    }
}

// Moves count body bytes out of pending, keeping only the first ones to show.
void takeBody(Reader* r, size_t count) {
    std::string* start = &r->response->bodyStart;
    if (start->size() < kShownBodyBytes) {
        size_t room = kShownBodyBytes - start->size();
        start->append(*r->pending, 0, count < room ? count : room);
    }
    r->pending->erase(0, count);
    r->bodyRead += count;
}

bool readData(Reader* r, uint64_t count) {
    while (count > 0) {
        if (r->pending->empty() && !more(r)) {
            return endedInside(r, Part::Body);
        }
        size_t take = r->pending->size() < count ? r->pending->size() : static_cast<size_t>(count);
        takeBody(r, take);
        count -= take;
    }
    return true;
}

bool readUntilClosed(Reader* r) {
    r->response->closes = true;
    r->response->bodyToClose = true;
    do {
        takeBody(r, r->pending->size());
    } while (more(r));
    return true;
}

// chunk-size [ BWS ";" chunk-ext ]; the extensions mean nothing here and are skipped.
bool readChunkSize(Reader* r, uint64_t* size) {
    std::string line;
    r->budget = kMaxHeadBytes;
    if (!readLine(r, Part::Body, &line)) {
        return false;
    }
    size_t digits = 0;
    *size = 0;
    for (; digits < line.size() && isHexDigit(line[digits]); ++digits) {
        if (*size > kMaxLength >> 4) {
            return framing(
                r, "a chunk size too large to count (RFC 9112 section 7.1): " + shown(line));
        }
        *size = *size << 4 | static_cast<uint64_t>(hexDigitValue(line[digits]));
    }
    size_t rest = line.find_first_not_of(" \t", digits);
    if (digits == 0 || (rest != std::string::npos && line[rest] != ';')) {
        return framing(r,
                       "a chunk size line that is not a hex size and extensions "
                       "(RFC 9112 section 7.1.1): " +
                           shown(line));
    }
    return true;
}

bool need(Reader* r, size_t count) {
    while (r->pending->size() < count) {
        if (!more(r)) {
            return false;
        }
    }
    return true;
}

// The line end right after a chunk's data: CRLF, or a bare LF as for every other line.
bool readDataEnd(Reader* r) {
    if (!need(r, 1) || ((*r->pending)[0] == '\r' && !need(r, 2))) {
        return endedInside(r, Part::Body);
    }
    size_t end = (*r->pending)[0] == '\r' ? 2 : 1;
    if ((*r->pending)[end - 1] != '\n') {
        return framing(r, "a chunk's data is not followed by its line end (RFC 9112 section 7.1)");
    }
    r->pending->erase(0, end);
    return true;
}

bool readChunked(Reader* r) {
    r->chunked = true;
    uint64_t size = 0;
    do {
        if (!readChunkSize(r, &size) || (size > 0 && !(readData(r, size) && readDataEnd(r)))) {
            return false;
        }
    } while (size > 0);
    r->budget = kMaxHeadBytes;
    return readFields(r, Part::Trailer);
}

// The number a run of decimal digits gives; false when it is too large to count.
bool decimalValue(const std::string& digits, uint64_t* value) {
    *value = 0;
    for (char c : digits) {
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (*value > (kMaxLength - digit) / 10) {
            return false;
        }
        *value = *value * 10 + digit;
    }
    return true;
}

// Content-Length = 1*DIGIT: no sign, no blank.
bool parseLength(Reader* r, const std::string& text, uint64_t* length) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return framing(r, "the Content-Length " + shown(text) +
                              " is not a number of bytes (RFC 9112 section 6.3)");
    }
    if (!decimalValue(text, length)) {
        return framing(r, "the Content-Length " + shown(text) +
                              " is too large to count (RFC 9110 section 8.6)");
    }
    return true;
}

// The elements of every field of a comma-separated list, in order, each trimmed.
std::vector<std::string> listElements(const std::vector<std::string>& fields) {
    std::vector<std::string> elements;
    for (const std::string& field : fields) {
        size_t start = 0;
        size_t comma;
        while ((comma = field.find(',', start)) != std::string::npos) {
            elements.push_back(trimmed(field.substr(start, comma - start)));
            start = comma + 1;
        }
        elements.push_back(trimmed(field.substr(start)));
    }
    return elements;
}

// Several Content-Length fields, or a list in one, only when each gives the same number.
bool contentLength(Reader* r, const std::vector<std::string>& fields, uint64_t* length) {
    std::vector<std::string> elements = listElements(fields);
    for (size_t i = 0; i < elements.size(); ++i) {
        uint64_t value = 0;
        if (!parseLength(r, elements[i], &value)) {
            return false;
        }
        if (i > 0 && value != *length) {
            return framing(r, "Content-Length values that disagree (RFC 9112 section 6.3): " +
                                  std::to_string(*length) + " and " + std::to_string(value));
        }
        *length = value;
    }
    return true;
}

// The last transfer coding applied decides how the body ends; empty list elements do not count.
bool endsChunked(const std::vector<std::string>& codings) {
    std::vector<std::string> elements = listElements(codings);
    while (!elements.empty() && elements.back().empty()) {
        elements.pop_back();
    }
    return !elements.empty() && equalsIgnoringCase(elements.back(), "chunked");
}

// How the body is delimited (RFC 9112 section 6.3).
bool readBody(Reader* r) {
    int status = r->response->status;
    if (status == 204 || status == 304) {
        return true;
    }
    std::vector<std::string> codings = headerValues(*r->response, "Transfer-Encoding");
    std::vector<std::string> lengths = headerValues(*r->response, "Content-Length");
    if (!codings.empty() && !lengths.empty()) {
        return framing(r, "both Transfer-Encoding and Content-Length (RFC 9112 section 6.3)");
    }
    if (!codings.empty()) {
        return endsChunked(codings) ? readChunked(r) : readUntilClosed(r);
    }
    if (lengths.empty()) {
        return readUntilClosed(r);
    }
    return contentLength(r, lengths, &r->bodyDeclared) && readData(r, r->bodyDeclared);
}

// Connection is a list of tokens (RFC 9110 section 7.6.1): "keep-alive, X-Enclosed" holds no
// close, though the text "close" is inside it.
bool listHas(const std::vector<std::string>& values, const char* token) {
    for (const std::string& element : listElements(values)) {
        if (equalsIgnoringCase(element, token)) {
            return true;
        }
    }
    return false;
}

bool closesAfter(const HttpResponse& response, bool http10) {
    std::vector<std::string> connection = headerValues(response, "Connection");
    std::vector<std::string> proxyConnection = headerValues(response, "Proxy-Connection");
    return listHas(connection, "close") || listHas(proxyConnection, "close") ||
           (http10 && !listHas(connection, "keep-alive") &&
            !listHas(proxyConnection, "keep-alive"));
}

}  // namespace

bool readResponse(ByteSource* source, std::string* pending, HttpResponse* response,
                  std::string* error, bool answersConnect) {
    Reader r = {source, pending, response, error, kMaxHeadBytes, false, 0, 0};
    bool http10 = false;
    if (!readFinalHead(&r, &http10)) {
        return false;
    }
    // After a 2xx to CONNECT the connection is the tunnel, whatever the proxy's version and
    // connection fields say (RFC 9110 section 9.3.6): it ends when either side ends the tunnel.
    if (answersConnect && response->status / 100 == 2) {
        return true;
    }
    response->closes = closesAfter(*response, http10);
    return readBody(&r);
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

// Reading one HTTP/1.x response off a connection that stays open for the next request, strictly
// by HTTP/1.1's message syntax (RFC 9112): whatever cannot be framed without a guess ends the
// read, because a guess would take the rest of one answer for the next.
#pragma once

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "zepcheck/net/byte_source.h"
#include "zepcheck/net/limits.h"

// Why a read failed, so that the caller can word its step line without parsing the text.
enum class ReadFailure {
    None,          // the response was read whole
    Closed,        // the stream ended before any byte of a final answer
    ClosedInside,  // the stream ended inside the answer's head or body
    Framing,       // the bytes break HTTP/1.1's framing or one of the limits below
};
// Closed and ClosedInside mean that fill returned false: the peer closed the connection, or the
// source's own wait ran out; the caller knows which.

struct HttpResponse {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bodyStart;  // the first kShownBodyBytes of the body, enough to show
    bool closes = false;    // the peer ends the connection after this response
    // The body has no length: it runs until the connection ends (RFC 9112 section 6.3), and
    // is whole only when the peer ended the stream properly.
    bool bodyToClose = false;
    bool tlsRecord = false;  // what came is a TLS record, not HTTP: the port speaks TLS
    // None after a read that succeeded. After a failure, status, reason and headers hold what
    // was read of the answer by then.
    ReadFailure failure = ReadFailure::None;
};

// Reads the next final response, skipping 1xx ones. pending holds bytes already received and
// keeps those that follow the response. False with a one-line reason and response->failure
// set. A body read until the connection closes ends at the first false from fill, so a caller
// whose wait ran out there must not take the response as complete. answersConnect: the
// request was a CONNECT, and a 2xx answer to it ends with its head, whatever its header
// fields say: the bytes after it are the tunnel's (RFC 9110 section 9.3.6).
bool readResponse(ByteSource* source, std::string* pending, HttpResponse* response,
                  std::string* error, bool answersConnect = false);

// Every value of the header, in order; names are compared without regard to case.
std::vector<std::string> headerValues(const HttpResponse& response, const std::string& name);

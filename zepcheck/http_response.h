// Reading one HTTP/1.x response off a connection that stays open for the next request.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct HttpResponse {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bodyStart;  // the first bytes of the body, enough to show
    bool closes = false;    // the peer ends the connection after this response
};

// Where the bytes come from: appends what arrives to buffer, false at the end of the stream.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual bool fill(std::string* buffer) = 0;
};

// Reads the next final response (skipping 1xx ones). pending holds bytes already received and
// keeps those that follow the response. False with a one-line reason.
bool readResponse(ByteSource* source, std::string* pending, HttpResponse* response,
                  std::string* error);

// Every value of the header, in order; names are compared without regard to case.
std::vector<std::string> headerValues(const HttpResponse& response, const std::string& name);

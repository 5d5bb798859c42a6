// One TCP connection over plain Winsock sockets, kept open from request to request: an NTLM
// handshake belongs to the connection it runs on, so nothing here may reconnect by itself.
#pragma once

#include <string>

#include "zepcheck/http_response.h"
#include "zepcheck/url.h"

class HttpConnection {
  public:
    HttpConnection();
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Connects to the endpoint; false with a one-line reason.
    bool open(const Endpoint& endpoint, std::string* error);
    bool isOpen() const;
    void close();

    // Sends a whole request and reads its response. The connection is closed afterwards when
    // the response says so. False with a one-line reason (the connection is then closed).
    bool exchange(const std::string& request, HttpResponse* response, std::string* error);

    // How many connections were opened so far: the current one's number, from 1.
    int number() const { return opened_; }
    unsigned localPort() const { return localPort_; }

  private:
    uintptr_t socket_;
    bool started_ = false;
    int opened_ = 0;
    unsigned localPort_ = 0;
    std::string pending_;
};

// A Winsock error as a report says it: "connection refused (error 10061)".
std::string socketError(int code);

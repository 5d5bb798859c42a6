// HTTP/1.1 over one connection, kept open from request to request: an NTLM handshake belongs
// to the connection it runs on, so nothing here reconnects by itself. Every wait is bounded by
// the run's deadline and by an idle limit per read.
#pragma once

#include <string>

#include "zepcheck/http/http_response.h"
#include "zepcheck/net/connection.h"
#include "zepcheck/net/connection_source.h"
#include "zepcheck/net/deadline.h"
#include "zepcheck/net/unasked.h"

enum class ExchangeFailure {
    None,
    NotSent,     // the request could not be sent
    Closed,      // the connection ended before a whole answer came
    CutOff,      // a body without a length ended when the stream broke, not at its proper end
    NoLength,    // a body without a length on a connection that the server kept open: a wait
                 // ran out before its end; the response holds what was read
    Unreadable,  // the answer breaks HTTP/1.1's framing
    Idle,        // the server said nothing for the idle limit
    Deadline,    // the run's deadline passed while waiting
};

// Requests and their answers on one connection, one at a time; not itself a Connection: it
// runs over one (plain, TLS, or a proxy's tunnel).
class HttpExchange {
  public:
    HttpExchange(Connection& connection, const Deadline& deadline);

    bool open(const Endpoint& endpoint, std::string* error);
    bool isOpen() const { return connection_->isOpen(); }
    void close() { connection_->close(); }

    // From here on the bytes go over next, which runs over this connection (TLS started
    // inside a proxy's tunnel): still the same connection, with its number and port.
    void continueOver(Connection& next) { connection_ = &next; }

    // Looks, without waiting, for what the peer sent since the last answer (nothing may wait
    // in HTTP/1.1: every answer belongs to a request); unasked gets the start of any such
    // bytes, as lookBeforeSending() says.
    Waiting waiting(std::string* unasked);

    // Sends a whole request and reads its response; waitingFor names the request in the note
    // printed when its answer is slow. The connection is closed afterwards when the response
    // says so, and on any failure, whose reason goes to error. connect: the request is a
    // CONNECT, whose 2xx answer ends with its head (the tunnel's bytes follow).
    ExchangeFailure exchange(const std::string& request, const std::string& waitingFor,
                             HttpResponse* response, std::string* error, bool connect = false);

    // What the note on a slow answer adds, for the requests from now on; empty: nothing.
    void hintWhenSlow(const std::string& hint) { slowHint_ = hint; }

    // The peer ended the current connection, or said that it would; not when zepcheck closed
    // it after a failure.
    bool peerEnded() const { return peerEnded_; }

    // Whether any byte came for the last request's answer (TLS bytes included): a server that
    // sent some is slow, not silent.
    bool anyByteCame() const { return anyByte_; }

    // How many connections were opened so far: the current one's number, from 1.
    int number() const { return opened_; }
    unsigned localPort() const { return localPort_; }

  private:
    Connection* connection_;
    const Deadline& deadline_;
    int opened_ = 0;
    unsigned localPort_ = 0;
    bool peerEnded_ = false;
    bool anyByte_ = false;
    std::string pending_;
    std::string slowHint_;
};

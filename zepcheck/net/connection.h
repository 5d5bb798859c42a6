// A byte stream to one peer, opened once and kept for the whole handshake: plain TCP, or TLS
// running over another connection. The check's steps talk through this, so that the native
// tests can script the peer; nothing behind it may reconnect by itself, because an NTLM
// handshake belongs to the connection it runs on.
#pragma once

#include <string>

#include "zepcheck/net/url.h"

enum class ReceiveStatus {
    Data,        // at least one byte was appended
    Closed,      // the peer ended the stream
    NothingYet,  // nothing arrived within the wait: not an end
    Partial,     // bytes arrived but none to read yet (a TLS record not yet whole, or one
                 // without data): not an end, and not silence
    Failed,      // the stream broke; error says how
};

class Connection {
  public:
    virtual ~Connection() = default;

    // Connects to the endpoint; false with a one-line reason.
    virtual bool open(const Endpoint& endpoint, std::string* error) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;

    // Sends all of bytes; false with a one-line reason.
    virtual bool send(const std::string& bytes, std::string* error) = 0;

    // Waits at most waitMilliseconds for bytes and appends what arrives to buffer. A wait of 0
    // asks for what is there now; over TLS a record that has begun to arrive is there, and is
    // read to its end first (within the idle limit and the deadline).
    virtual ReceiveStatus receive(std::string* buffer, unsigned waitMilliseconds,
                                  std::string* error) = 0;

    // The local port of the open connection, for the report; 0 when unknown.
    virtual unsigned localPort() const = 0;
};

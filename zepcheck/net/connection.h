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
    NothingYet,  // nothing (or no whole record) arrived within the wait: not an end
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

    // Waits at most waitMilliseconds for bytes and appends what arrives to buffer.
    virtual ReceiveStatus receive(std::string* buffer, unsigned waitMilliseconds,
                                  std::string* error) = 0;

    // The local port of the open connection, for the report; 0 when unknown.
    virtual unsigned localPort() const = 0;
};

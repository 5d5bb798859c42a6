// A Connection over a plain Winsock TCP socket.
#pragma once

#include <stdint.h>

#include "zepcheck/net/connection.h"
#include "zepcheck/net/deadline.h"

class SocketConnection : public Connection {
  public:
    // Name lookup (name_lookup.h), connecting, sending and each receive wait no longer than the
    // deadline allows.
    explicit SocketConnection(const Deadline& deadline);
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    bool open(const Endpoint& endpoint, std::string* error) override;
    bool isOpen() const override;
    void close() override;
    bool send(const std::string& bytes, std::string* error) override;
    ReceiveStatus receive(std::string* buffer, unsigned waitMilliseconds,
                          std::string* error) override;
    unsigned localPort() const override { return localPort_; }

  private:
    const Deadline& deadline_;
    uintptr_t socket_;
    bool started_ = false;
    unsigned localPort_ = 0;
};

// A Winsock error as a report says it: "connection refused (error 10061): nothing listens
// there".
std::string socketError(int code);

// The bytes of an answer as they arrive on a Connection: each fill waits within the run's
// deadline and an idle limit, and says once, on standard error, what it waits for when the
// answer is slow. HTTP's responses and the mail servers' lines are both read through this.
#pragma once

#include <stdint.h>

#include <string>

#include "zepcheck/net/byte_source.h"
#include "zepcheck/net/connection.h"
#include "zepcheck/net/deadline.h"

// Why a fill gave no bytes.
enum class SourceEnd {
    None,
    Closed,    // the peer ended the stream, or it broke (error says how)
    Idle,      // nothing for the idle limit
    Deadline,  // the run's deadline passed
};

class ConnectionSource : public ByteSource {
  public:
    // slowHint, when not empty, ends the note on a slow answer: what the silence may mean.
    ConnectionSource(Connection& connection, const Deadline& deadline,
                     const std::string& waitingFor, const std::string& slowHint = "");

    bool fill(std::string* buffer) override;

    SourceEnd end() const { return end_; }
    const std::string& error() const { return error_; }

    // The wait that ran out, in words, for an end of Deadline or Idle: "no whole answer to X
    // within --timeout N s", "the server sent nothing for 30 s while zepcheck waited for the
    // answer to X"; where bytes came, that the server sends too slowly. Every reader over a
    // connection says it alike.
    std::string waitText() const;

    // An end of Closed that the connection itself made (TLS refused to go on, and closed),
    // not the peer.
    bool gaveUp() const { return gaveUp_; }

    // Whether any byte came for this answer (a part of a TLS record included).
    bool anyByte() const { return arrived_; }

  private:
    void noteSlowAnswer();

    Connection& connection_;
    const Deadline& deadline_;
    std::string waitingFor_;
    std::string slowHint_;
    uint64_t sentAt_;
    uint64_t lastByteAt_;
    bool noted_ = false;
    bool arrived_ = false;  // a byte came, of any kind
    bool gaveUp_ = false;
    uint64_t received_ = 0;  // the bytes handed to the reader
    SourceEnd end_ = SourceEnd::None;
    std::string error_;
};

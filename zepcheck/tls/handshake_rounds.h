// The rounds of a TLS handshake, as every TLS package below the check runs them: when to read
// more of the server's bytes, when a package that takes none of them is stuck, and when a
// renegotiation that the server asked for cannot begin. The package (Schannel on Windows, a
// script in the native tests) only runs one round at a time over its buffer.
#pragma once

#include <stddef.h>

#include <string>

// Rounds in a row in which the handshake took no byte in, read none and the package used
// none: the package is stuck. A round that makes progress does not count, so a handshake may
// arrive in pieces of any size; its bytes and the deadline bound it instead.
const int kMaxStalledHandshakeRounds = 8;

// What one round gave.
enum class HandshakeRound {
    Done,           // the handshake is complete
    WantsBytes,     // the package needs more of the server's bytes than it has
    Continue,       // it goes on: with the bytes left over, or with more when none are left
    NoCertificate,  // the server asked for a client certificate: the same bytes again, without
    Failed,         // error says why
};

class HandshakeRounds {
  public:
    virtual ~HandshakeRounds() = default;
    // One round over the bytes buffered: the package takes what it uses from the front and
    // sends the server its token, if it made one (tokenSent).
    virtual HandshakeRound round(bool* tokenSent, std::string* error) = 0;
    // Appends more of the server's bytes, at least one, within the idle limit and the
    // deadline; false with the reason.
    virtual bool readMore(std::string* error) = 0;
    // The server's bytes buffered, not yet used by the package.
    virtual size_t buffered() const = 0;
};

enum class HandshakeEnd { Done, Failed, Stalled, RenegotiationNotBegun };

// Runs rounds until the handshake with host (as hostText gives it) ends; renegotiating: the
// server asked for this handshake after the first. For Stalled and RenegotiationNotBegun,
// error holds the words.
HandshakeEnd runHandshakeRounds(HandshakeRounds& package, const std::string& host,
                                bool renegotiating, std::string* error);

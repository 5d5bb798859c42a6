#include "zepcheck/tls/handshake_rounds.h"

HandshakeEnd runHandshakeRounds(HandshakeRounds& package, const std::string& host,
                                bool renegotiating, std::string* error) {
    bool firstRound = true;
    for (int stalled = 0; stalled < kMaxStalledHandshakeRounds;) {
        // The package only ever takes bytes from the front and readMore only adds them, so a
        // round made progress exactly when the buffer shrank in it or grew after it.
        size_t before = package.buffered();
        bool tokenSent = false;
        HandshakeRound round = package.round(&tokenSent, error);
        if (round == HandshakeRound::Failed) {
            return HandshakeEnd::Failed;
        }
        if (round == HandshakeRound::Done) {
            return HandshakeEnd::Done;
        }
        // The server asked for a new handshake and waits for the client's hello; a package
        // that wants more bytes instead and sends none (Wine's) leaves both waiting.
        if (renegotiating && firstRound && before == 0 && round == HandshakeRound::WantsBytes &&
            !tokenSent) {
            *error =
                "the server asked for a new TLS handshake (a renegotiation), and this machine's "
                "TLS package sent no hello to begin it, so nothing more can come: a server's "
                "renegotiation cannot be followed here; have the server answer without one (a "
                "client certificate asked for on some URLs only is the common reason)";
            return HandshakeEnd::RenegotiationNotBegun;
        }
        firstRound = false;
        size_t left = package.buffered();
        // Without a client certificate the same bytes go in again; otherwise more are read
        // when the package asks for them or has used all it had.
        if (round != HandshakeRound::NoCertificate &&
            (round == HandshakeRound::WantsBytes || left == 0) && !package.readMore(error)) {
            return HandshakeEnd::Failed;
        }
        bool progressed = left != before || package.buffered() != left;
        stalled = progressed ? 0 : stalled + 1;
    }
    *error = "the TLS handshake with " + host + " made no progress for " +
             std::to_string(kMaxStalledHandshakeRounds) +
             " rounds: the TLS package took none of the server's bytes";
    return HandshakeEnd::Stalled;
}

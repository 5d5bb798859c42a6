// What the server's bytes show of its TLS handshake before Schannel reads them: whether they
// are TLS at all, an alert that refuses the handshake, and a request for a client certificate.
// Until the server starts encrypting (its ChangeCipherSpec, or under TLS 1.3 right after its
// ServerHello) its handshake records are plaintext (RFC 5246 sections 6.2 and 7.4, RFC 8446
// section 5). The bytes are read as they arrive, in pieces of any size: a record split across
// reads, a handshake message split across records and an alert split across either are followed
// through, and only a record header, a message header and an alert's first byte are ever kept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "zepcheck/net/tls_record.h"

// Alert descriptions that zepcheck names (RFC 8446 section 6).
const int kAlertProtocolVersion = 70;

struct ServerFlight {
    uint64_t received = 0;              // every byte read so far
    std::string start;                  // the first bytes, to show when they are not TLS
    bool plainText = false;             // the first byte is no TLS record type
    bool notTls = false;                // a record header that TLS never sends
    bool encrypted = false;             // the server encrypts from here: nothing more is seen
    int alert = -1;                     // the description of an alert in the plaintext flight
    bool certificateRequested = false;  // a CertificateRequest (TLS 1.2 and older)

    // Where the reading stands between pieces.
    std::string recordHeader;  // the current record's header while incomplete
    unsigned recordType = 0;
    size_t recordLeft = 0;      // bytes of the current record's body still to come
    std::string messageHeader;  // the current handshake message's header while incomplete
    size_t messageLeft = 0;     // bytes of the current handshake message's body still to come
    std::string alertBytes;     // an alert's level while its description is still to come
};

// Reads the next piece of the server's bytes.
void readServerFlight(ServerFlight* flight, const std::string& bytes);

// True when the flight alone ends the handshake: bytes that are not TLS, or an alert.
bool flightEnded(const ServerFlight& flight);

// Why, in words, for a flight that ended on an alert or on bytes that are not TLS records
// (plain text, whose scheme only the caller can name, is said by the caller).
std::string flightReason(const ServerFlight& flight, const std::string& host);

// Why the server's handshake bytes so far end the handshake, in words; empty while they may
// still be TLS. Plain text (*plainText set) quotes the server's first line; an alert or bytes
// that are no TLS records give flightReason(); a handshake past kMaxHandshakeBytes, counted
// over every byte received, is no TLS either, whatever the size of its pieces.
std::string flightObjection(const ServerFlight& flight, const std::string& host, bool* plainText);

// "protocol_version (70)"; "alert 199" for one that TLS does not define.
std::string alertName(int description);

// The type of the TLS record whose header starts bytes (its first byte), 0 when empty.
unsigned recordTypeOf(const std::string& bytes);

#include "zepcheck/tls/server_flight.h"

#include "zepcheck/net/limits.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kRecordHeaderBytes = 5;
const size_t kMessageHeaderBytes = 4;
// The longest record that TLS allows: 2^14 bytes of content and 2048 of expansion (RFC 5246
// section 6.2.3).
const size_t kMaxRecordBody = (1 << 14) + 2048;
// How much of a plain-text answer an objection quotes.
const size_t kShownPlainText = 80;
const size_t kKeptStart = 64;
const unsigned kMessageCertificateRequest = 13;
const unsigned kAlertFatal = 2;

struct AlertName {
    int description;
    const char* name;
};

const AlertName kAlerts[] = {
    {0, "close_notify"},
    {10, "unexpected_message"},
    {20, "bad_record_mac"},
    {22, "record_overflow"},
    {40, "handshake_failure"},
    {42, "bad_certificate"},
    {47, "illegal_parameter"},
    {48, "unknown_ca"},
    {50, "decode_error"},
    {51, "decrypt_error"},
    {70, "protocol_version"},
    {71, "insufficient_security"},
    {80, "internal_error"},
    {86, "inappropriate_fallback"},
    {90, "user_canceled"},
    {109, "missing_extension"},
    {110, "unsupported_extension"},
    {112, "unrecognized_name"},
    {116, "certificate_required"},
    {120, "no_application_protocol"},
};

unsigned byteAt(const std::string& bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

// A record header: a known type, version 3.0 to 3.4 (SSL 3.0 to TLS 1.3), a length TLS allows.
void startRecord(ServerFlight* flight) {
    const std::string& header = flight->recordHeader;
    flight->recordType = byteAt(header, 0);
    flight->recordLeft = byteAt(header, 3) << 8 | byteAt(header, 4);
    bool knownVersion = byteAt(header, 1) == 3 && byteAt(header, 2) <= 4;
    // header is recordHeader itself: every byte of it is read before it is cleared.
    flight->recordHeader.clear();
    if (!isRecordType(flight->recordType) || !knownVersion || flight->recordLeft > kMaxRecordBody) {
        flight->notTls = true;
    } else if (flight->recordType == kRecordChangeCipherSpec ||
               flight->recordType == kRecordApplicationData) {
        flight->encrypted = true;  // what follows is encrypted, or already was
    }
}

// Handshake messages: only their types matter, so their bodies are skipped, not kept.
void readHandshake(ServerFlight* flight, const char* bytes, size_t size) {
    for (size_t at = 0; at < size;) {
        if (flight->messageLeft > 0) {
            size_t skip = size - at < flight->messageLeft ? size - at : flight->messageLeft;
            flight->messageLeft -= skip;
            at += skip;
            continue;
        }
        flight->messageHeader += bytes[at++];
        if (flight->messageHeader.size() == kMessageHeaderBytes) {
            const std::string& header = flight->messageHeader;
            if (byteAt(header, 0) == kMessageCertificateRequest) {
                flight->certificateRequested = true;
            }
            flight->messageLeft =
                byteAt(header, 1) << 16 | byteAt(header, 2) << 8 | byteAt(header, 3);
            flight->messageHeader.clear();
        }
    }
}

// The alert protocol's bytes are a stream of two-byte alerts (level, description) that TLS 1.2
// may cut across records (RFC 5246 section 6.2.1): each complete pair is judged, and the one
// byte of a pair cut short is kept for the next piece or record, so that how the bytes were
// split never changes which alerts are seen.
void readAlert(ServerFlight* flight, const char* bytes, size_t size) {
    for (size_t at = 0; at < size; ++at) {
        if (flight->alertBytes.empty()) {
            flight->alertBytes += bytes[at];
            continue;
        }
        unsigned level = byteAt(flight->alertBytes, 0);
        flight->alertBytes.clear();
        if (level == kAlertFatal && flight->alert < 0) {
            flight->alert = static_cast<int>(static_cast<unsigned char>(bytes[at]));
        }
    }
}

// The bytes of the current record's body from bytes[at], as many as it has; returns how many.
size_t readRecordBody(ServerFlight* flight, const std::string& bytes, size_t at) {
    size_t take = bytes.size() - at < flight->recordLeft ? bytes.size() - at : flight->recordLeft;
    if (flight->recordType == kRecordHandshake) {
        readHandshake(flight, bytes.data() + at, take);
    } else if (flight->recordType == kRecordAlert) {
        readAlert(flight, bytes.data() + at, take);
    }
    flight->recordLeft -= take;
    return take;
}

}  // namespace

void readServerFlight(ServerFlight* flight, const std::string& bytes) {
    if (flight->received == 0 && !bytes.empty() && !isRecordType(byteAt(bytes, 0))) {
        flight->plainText = true;
    }
    flight->received += bytes.size();
    if (flight->start.size() < kKeptStart) {
        flight->start.append(bytes, 0, kKeptStart - flight->start.size());
    }
    for (size_t at = 0; at < bytes.size() && !flightEnded(*flight) && !flight->encrypted;) {
        if (flight->recordLeft > 0) {
            at += readRecordBody(flight, bytes, at);
            continue;
        }
        flight->recordHeader += bytes[at++];
        if (flight->recordHeader.size() == kRecordHeaderBytes) {
            startRecord(flight);
        }
    }
}

bool flightEnded(const ServerFlight& flight) {
    return flight.plainText || flight.notTls || flight.alert >= 0;
}

std::string alertName(int description) {
    for (const AlertName& known : kAlerts) {
        if (known.description == description) {
            return std::string(known.name) + " (" + std::to_string(description) + ")";
        }
    }
    return "alert " + std::to_string(description);
}

std::string flightReason(const ServerFlight& flight, const std::string& host) {
    if (flight.alert == kAlertProtocolVersion) {
        return hostText(host) + " refused the TLS versions that this machine offers (alert " +
               alertName(flight.alert) +
               "): the two share no TLS version; make the server offer TLS 1.2, or enable the "
               "server's TLS version on this machine";
    }
    if (flight.alert >= 0) {
        return hostText(host) + " refused the TLS handshake with the alert " +
               alertName(flight.alert);
    }
    return "what " + hostText(host) + " sent is not TLS (it starts \"" +
           printable(flight.start, 40) + "\"): is this a TLS port?";
}

std::string flightObjection(const ServerFlight& flight, const std::string& host, bool* plainText) {
    *plainText = flight.plainText;
    if (flight.plainText) {
        return "it sent \"" +
               printable(flight.start.substr(0, flight.start.find_first_of("\r\n")),
                         kShownPlainText) +
               "\"";
    }
    if (flightEnded(flight)) {
        return flightReason(flight, host);
    }
    if (flight.received > kMaxHandshakeBytes) {
        return "the server's TLS handshake runs past " + std::to_string(kMaxHandshakeBytes >> 20) +
               " MiB: it is not TLS";
    }
    return "";
}

unsigned recordTypeOf(const std::string& bytes) { return bytes.empty() ? 0 : byteAt(bytes, 0); }

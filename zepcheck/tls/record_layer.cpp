#include "zepcheck/tls/record_layer.h"

#include <stdint.h>

#include "zepcheck/net/limits.h"

namespace {

const size_t kRecordHeaderSize = 5;

unsigned least(uint64_t a, uint64_t b) { return static_cast<unsigned>(a < b ? a : b); }

}  // namespace

size_t tlsRecordSize(const std::string& bytes) {
    if (bytes.size() < kRecordHeaderSize) {
        return 0;
    }
    const unsigned char* header = reinterpret_cast<const unsigned char*>(bytes.data());
    return kRecordHeaderSize + (static_cast<size_t>(header[3]) << 8 | header[4]);
}

bool RecordLayer::certificateStands(std::string* error) {
    // A handshake after the first (TLS 1.2's renegotiation) may bring another certificate;
    // TLS 1.3's tickets and key updates come the same way and bring the same one.
    std::string encoded = peerCertificate();
    if (!encoded.empty() && encoded == accepted_) {
        return true;
    }
    accepted_.clear();
    if (!judgeCertificate(encoded, error)) {
        return false;
    }
    accepted_ = encoded;
    return true;
}

// Data when the first record held data, Partial when it held none (a session ticket) and was
// taken, NothingYet when it is not whole yet.
ReceiveStatus RecordLayer::takeRecord(std::string* buffer, std::string* error) {
    std::string data;
    switch (decryptRecord(&data, error)) {
        case Record::Incomplete:
            return ReceiveStatus::NothingYet;
        case Record::CloseNotify:
            peerClosed_ = true;
            encrypted_.clear();
            return ReceiveStatus::Closed;
        case Record::Failed:
            return ReceiveStatus::Failed;
        case Record::Renegotiate:
            // Another certificate is checked before anything more is read or sent.
            if (!renegotiate(error)) {
                open_ = false;
                *error = "the server's TLS renegotiation failed: " + *error;
                return ReceiveStatus::Failed;
            }
            if (!certificateStands(error)) {
                open_ = false;
                *error =
                    "the server turned to another certificate in a TLS renegotiation, and it "
                    "is refused: " +
                    *error;
                return ReceiveStatus::Failed;
            }
            break;
        case Record::Data:
            break;
    }
    if (data.empty()) {
        return ReceiveStatus::Partial;
    }
    buffer->append(data);
    return ReceiveStatus::Data;
}

ReceiveStatus RecordLayer::receiveRecords(std::string* buffer, unsigned waitMilliseconds,
                                          std::string* error) {
    uint64_t started = deadline_.clock().milliseconds();
    uint64_t lastByteAt = started;
    bool polled = false;
    bool arrived = false;
    for (;;) {
        if (!encrypted_.empty()) {
            ReceiveStatus status = takeRecord(buffer, error);
            if (status == ReceiveStatus::Partial) {
                arrived = true;
                continue;  // a record without data: there may be more
            }
            if (status != ReceiveStatus::NothingYet) {
                return status;
            }
        }
        uint64_t now = deadline_.clock().milliseconds();
        unsigned left = 0;
        if (waitMilliseconds == 0 && !encrypted_.empty()) {
            // A look at what is there now sees a record that has begun: its rest is on the
            // way, and were it taken for nothing, an answer sent ahead in pieces would pass for
            // the answer to what is sent next.
            if (deadline_.passed()) {
                *error = "the server began a TLS record and did not finish it within --timeout " +
                         std::to_string(deadline_.seconds()) + " s";
                return ReceiveStatus::Failed;
            }
            if (now - lastByteAt >= kIdleMilliseconds) {
                *error = "the server began a TLS record and sent nothing more of it for " +
                         std::to_string(kIdleMilliseconds / 1000) + " s";
                return ReceiveStatus::Failed;
            }
            left = least(deadline_.remaining(), kIdleMilliseconds - (now - lastByteAt));
        } else {
            uint64_t waited = now - started;
            if (polled && waited >= waitMilliseconds) {
                return arrived ? ReceiveStatus::Partial : ReceiveStatus::NothingYet;
            }
            left = waited < waitMilliseconds ? least(waitMilliseconds - waited, UINT32_MAX) : 0;
        }
        ReceiveStatus got = transport_.receive(&encrypted_, left, error);
        polled = true;
        if (got == ReceiveStatus::Data || got == ReceiveStatus::Partial) {
            arrived = true;
            lastByteAt = deadline_.clock().milliseconds();
        } else if (got == ReceiveStatus::Closed) {
            // Only close_notify ends a TLS stream; a TCP close may be an attacker's cut
            // (RFC 8446 section 6.1).
            *error = "the server closed the TCP connection without TLS's close_notify";
            return ReceiveStatus::Failed;
        } else if (got != ReceiveStatus::NothingYet) {
            return got;
        }
    }
}

// The records once the handshake is done: each request encrypted in records of Schannel's
// sizes, each answer decrypted, and the end of the stream told apart from a cut.
#include <string.h>

#include "zepcheck/tls/tls_summary.h"
#include "zepcheck/tls/windows/sspi_buffers.h"
#include "zepcheck/tls/windows/tls_connection.h"

bool TlsConnection::send(const std::string& bytes, std::string* error) {
    if (!open_) {
        *error = "the TLS connection is not open";
        return false;
    }
    for (size_t at = 0; at < bytes.size();) {
        size_t length = bytes.size() - at;
        if (length > sizes_.cbMaximumMessage) {
            length = sizes_.cbMaximumMessage;
        }
        std::string record(sizes_.cbHeader + length + sizes_.cbTrailer, '\0');
        memcpy(&record[sizes_.cbHeader], bytes.data() + at, length);
        SecBuffer parts[4] = {
            secBuffer(SECBUFFER_STREAM_HEADER, sizes_.cbHeader, &record[0]),
            secBuffer(SECBUFFER_DATA, static_cast<unsigned long>(length), &record[sizes_.cbHeader]),
            secBuffer(SECBUFFER_STREAM_TRAILER, sizes_.cbTrailer,
                      &record[sizes_.cbHeader + length]),
            secBuffer(SECBUFFER_EMPTY, 0, nullptr)};
        SecBufferDesc message = secBufferDesc(parts, 4);
        SECURITY_STATUS status = EncryptMessage(&context_, 0, &message, 0);
        if (status != SEC_E_OK) {
            *error = "TLS could not encrypt the request: " +
                     tlsStatusText(static_cast<uint32_t>(status));
            return false;
        }
        record.resize(parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer);
        if (!transport_.send(record, error)) {
            return false;
        }
        at += length;
    }
    return true;
}

ReceiveStatus TlsConnection::receive(std::string* buffer, unsigned waitMilliseconds,
                                     std::string* error) {
    if (peerClosed_ || !open_) {
        return ReceiveStatus::Closed;
    }
    uint64_t started = deadline_.clock().milliseconds();
    bool polled = false;
    for (;;) {
        bool progressed = false;
        if (!encrypted_.empty()) {
            ReceiveStatus status = decrypt(buffer, &progressed, error);
            if (status != ReceiveStatus::NothingYet) {
                return status;
            }
            if (progressed) {
                continue;  // a record without data (a session ticket): there may be more
            }
        }
        uint64_t waited = deadline_.clock().milliseconds() - started;
        if (polled && waited >= waitMilliseconds) {
            return ReceiveStatus::NothingYet;
        }
        unsigned left =
            waited < waitMilliseconds ? static_cast<unsigned>(waitMilliseconds - waited) : 0;
        ReceiveStatus got = transport_.receive(&encrypted_, left, error);
        polled = true;
        if (got == ReceiveStatus::Closed) {
            // Only close_notify ends a TLS stream; a TCP close may be an attacker's cut
            // (RFC 8446 section 6.1).
            *error = "the server closed the TCP connection without TLS's close_notify";
            return ReceiveStatus::Failed;
        }
        if (got != ReceiveStatus::Data && got != ReceiveStatus::NothingYet) {
            return got;
        }
    }
}

// Decrypts the next record of encrypted_: Data when it held data, NothingYet when more bytes are
// needed (progressed when a record without data was taken), Closed on the server's
// close_notify.
ReceiveStatus TlsConnection::decrypt(std::string* out, bool* progressed, std::string* error) {
    unsigned recordType = recordTypeOf(encrypted_);
    SecBuffer parts[4] = {
        secBuffer(SECBUFFER_DATA, static_cast<unsigned long>(encrypted_.size()), &encrypted_[0]),
        secBuffer(SECBUFFER_EMPTY, 0, nullptr), secBuffer(SECBUFFER_EMPTY, 0, nullptr),
        secBuffer(SECBUFFER_EMPTY, 0, nullptr)};
    SecBufferDesc message = secBufferDesc(parts, 4);
    SECURITY_STATUS status = DecryptMessage(&context_, &message, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        return ReceiveStatus::NothingYet;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
        return closedByServer();
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        *error =
            "TLS could not decrypt the answer: " + tlsStatusText(static_cast<uint32_t>(status));
        return ReceiveStatus::Failed;
    }
    std::string data;
    std::string extra;
    for (const SecBuffer& part : parts) {
        if (part.BufferType == SECBUFFER_DATA && part.pvBuffer != nullptr) {
            data.assign(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
        } else if (part.BufferType == SECBUFFER_EXTRA && part.pvBuffer != nullptr) {
            extra.assign(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
        }
    }
    encrypted_ = extra;
    *progressed = true;
    // An alert that gives no data is the server's close_notify: Windows says so with
    // SEC_I_CONTEXT_EXPIRED, Wine with SEC_E_OK and nothing at all.
    if (status == SEC_E_OK && recordType == kRecordAlert && data.empty()) {
        return closedByServer();
    }
    // Messages after the handshake (a renegotiation, TLS 1.3 session tickets and key
    // updates) go back through it; another certificate is checked before anything more goes
    // out.
    if (status == SEC_I_RENEGOTIATE && !handshake(error)) {
        open_ = false;
        *error = "the server's TLS renegotiation failed: " + *error;
        return ReceiveStatus::Failed;
    }
    if (status == SEC_I_RENEGOTIATE && !checkServerCertificate(error)) {
        open_ = false;
        *error =
            "the server turned to another certificate in a TLS renegotiation, and it is "
            "refused: " +
            *error;
        return ReceiveStatus::Failed;
    }
    if (data.empty()) {
        return ReceiveStatus::NothingYet;
    }
    out->append(data);
    return ReceiveStatus::Data;
}

ReceiveStatus TlsConnection::closedByServer() {
    peerClosed_ = true;
    encrypted_.clear();
    return ReceiveStatus::Closed;
}

// The records once the handshake is done: each request encrypted in records of Schannel's
// sizes, each answer decrypted, and the end of the stream told apart from a cut.
#include <string.h>

#include "zepcheck/tls/tls_summary.h"
#include "zepcheck/tls/windows/sspi_buffers.h"
#include "zepcheck/tls/windows/tls_connection.h"

// Cuts bytes into records of at most cbMaximumMessage: were that 16384, 40000 bytes would go as
// 16384, 16384 and 7232. Empty bytes send nothing and succeed. When a later record fails, the
// earlier ones have already gone out.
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
        // Header, data and trailer share one buffer because EncryptMessage works in place and the
        // three must go out as one run of bytes.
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
        // The trailer may come out shorter than the room kept for it. With a 5-byte header, 100
        // bytes of data and 36 kept for the trailer, 141 are allocated; a trailer of 20 leaves 125
        // to send.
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
    return receiveRecords(buffer, waitMilliseconds, error);
}

RecordLayer::Record TlsConnection::decryptRecord(std::string* data, std::string* error) {
    // Read first, because DecryptMessage overwrites encrypted_ in place.
    unsigned recordType = recordTypeOf(encrypted_);
    SecBuffer parts[4] = {
        secBuffer(SECBUFFER_DATA, static_cast<unsigned long>(encrypted_.size()), &encrypted_[0]),
        secBuffer(SECBUFFER_EMPTY, 0, nullptr), secBuffer(SECBUFFER_EMPTY, 0, nullptr),
        secBuffer(SECBUFFER_EMPTY, 0, nullptr)};
    SecBufferDesc message = secBufferDesc(parts, 4);
    SECURITY_STATUS status = DecryptMessage(&context_, &message, 0, nullptr);
    // encrypted_ keeps its bytes, so the record can be tried again once more have been appended.
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        return Record::Incomplete;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
        return Record::CloseNotify;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        *error =
            "TLS could not decrypt the answer: " + tlsStatusText(static_cast<uint32_t>(status));
        return Record::Failed;
    }
    // The parts point into encrypted_, so what follows the record is copied out before encrypted_
    // is replaced. If 300 bytes were held and the first record took 200, the last 100 stay for the
    // next call; with no extra part encrypted_ ends empty.
    std::string extra;
    for (const SecBuffer& part : parts) {
        if (part.BufferType == SECBUFFER_DATA && part.pvBuffer != nullptr) {
            data->assign(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
        } else if (part.BufferType == SECBUFFER_EXTRA && part.pvBuffer != nullptr) {
            extra.assign(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
        }
    }
    // Done before returning, since a renegotiation's handshake step takes encrypted_ as its input.
    encrypted_ = extra;
    // An alert that gives no data is the server's close_notify: Windows says so with
    // SEC_I_CONTEXT_EXPIRED, Wine with SEC_E_OK and nothing at all.
    if (status == SEC_E_OK && recordType == kRecordAlert && data->empty()) {
        return Record::CloseNotify;
    }
    // Messages after the handshake (a renegotiation, TLS 1.3 session tickets and key
    // updates) go back through it.
    return status == SEC_I_RENEGOTIATE ? Record::Renegotiate : Record::Data;
}

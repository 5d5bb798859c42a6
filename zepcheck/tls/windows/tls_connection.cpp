#include "zepcheck/tls/windows/tls_connection.h"

#include <schannel.h>
#include <string.h>

#include "zepcheck/net/limits.h"
#include "zepcheck/tls/windows/certificate_check.h"

namespace {

// Schannel checks no certificate itself (zepcheck does) and picks no client certificate: a
// server that asks for one gets none.
const unsigned long kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;
// A handshake is a handful of rounds; a peer that keeps it going for this many is broken.
const int kMaxHandshakeRounds = 64;

std::string narrowed(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

std::string algorithms(const SecPkgContext_ConnectionInfo& info) {
    char text[96];
    snprintf(text, sizeof text, "cipher 0x%04lx (%lu bits), hash 0x%04lx, exchange 0x%04lx",
             static_cast<unsigned long>(info.aiCipher),
             static_cast<unsigned long>(info.dwCipherStrength),
             static_cast<unsigned long>(info.aiHash), static_cast<unsigned long>(info.aiExch));
    return text;
}

SecBuffer buffer(unsigned long type, unsigned long size, void* bytes) {
    SecBuffer made;
    made.BufferType = type;
    made.cbBuffer = size;
    made.pvBuffer = bytes;
    return made;
}

SecBufferDesc descriptor(SecBuffer* buffers, unsigned long count) {
    SecBufferDesc made;
    made.ulVersion = SECBUFFER_VERSION;
    made.cBuffers = count;
    made.pBuffers = buffers;
    return made;
}

}  // namespace

TlsConnection::TlsConnection(Connection& transport, const TlsPolicy& policy,
                             const Deadline& deadline)
    : transport_(transport), policy_(policy), deadline_(deadline) {}

TlsConnection::~TlsConnection() {
    release();
    if (haveCredentials_) {
        FreeCredentialsHandle(&credentials_);
    }
}

bool TlsConnection::fail(TlsFailure failure, const std::string& reason, std::string* error) {
    failure_ = failure;
    *error = reason;
    return false;
}

bool TlsConnection::open(const Endpoint& endpoint, std::string* error) {
    close();
    if (!transport_.open(endpoint, error)) {
        return fail(TlsFailure::Transport, *error, error);
    }
    return start(endpoint.host, error);
}

bool TlsConnection::start(const std::string& host, std::string* error) {
    release();
    host_ = host;
    summary_ = TlsSummary();
    summary_.verified = !policy_.insecure;
    encrypted_.clear();
    plain_.clear();
    peerClosed_ = false;
    failure_ = TlsFailure::None;
    if (!acquireCredentials(error) || !handshake(error) || !established(error)) {
        release();
        transport_.close();
        return false;
    }
    open_ = true;
    return true;
}

bool TlsConnection::acquireCredentials(std::string* error) {
    if (haveCredentials_) {
        return true;
    }
    SCHANNEL_CRED settings = {};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    // The machine's policy decides the protocol versions and cipher suites.
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    SECURITY_STATUS status =
        AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                  nullptr, &settings, nullptr, nullptr, &credentials_, &expiry);
    if (status != SEC_E_OK) {
        return fail(TlsFailure::Handshake,
                    "TLS cannot start: " + tlsStatusText(static_cast<uint32_t>(status)), error);
    }
    haveCredentials_ = true;
    return true;
}

bool TlsConnection::handshake(std::string* error) {
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    for (int round = 0; round < kMaxHandshakeRounds; ++round) {
        if (!handshakeStep(&status, !haveContext_, error)) {
            return false;
        }
        if (status == SEC_E_OK) {
            return true;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The server asked for a client certificate: go on without one.
            summary_.clientCertificateAsked = true;
            continue;
        }
        ReceiveStatus received;
        if ((status == SEC_E_INCOMPLETE_MESSAGE || encrypted_.empty()) &&
            !readMore(kIdleMilliseconds, error, &received)) {
            return false;
        }
    }
    return fail(TlsFailure::Handshake,
                "the TLS handshake with " + host_ + " did not end after " +
                    std::to_string(kMaxHandshakeRounds) + " rounds",
                error);
}

bool TlsConnection::handshakeStep(SECURITY_STATUS* status, bool first, std::string* error) {
    SecBuffer input[2] = {buffer(SECBUFFER_TOKEN, static_cast<unsigned long>(encrypted_.size()),
                                 encrypted_.empty() ? nullptr : &encrypted_[0]),
                          buffer(SECBUFFER_EMPTY, 0, nullptr)};
    SecBuffer output[1] = {buffer(SECBUFFER_TOKEN, 0, nullptr)};
    SecBufferDesc inputs = descriptor(input, 2);
    SecBufferDesc outputs = descriptor(output, 1);
    std::string bytes;
    // The host name goes in SNI; an IP address does not.
    char* target = ipLiteralBytes(host_, &bytes) ? nullptr : const_cast<char*>(host_.c_str());
    unsigned long attributes = 0;
    *status = InitializeSecurityContextA(
        &credentials_, first ? nullptr : &context_, target, kRequest, 0, 0,
        first ? nullptr : &inputs, 0, first ? &context_ : nullptr, &outputs, &attributes, nullptr);
    if (first && !FAILED(*status)) {
        haveContext_ = true;
    }
    // Also on a failure: the token may be the alert that tells the server why.
    if (output[0].pvBuffer != nullptr && !sendToken(output[0], error) && !FAILED(*status)) {
        return fail(TlsFailure::Transport, *error, error);
    }
    if (*status == SEC_E_INCOMPLETE_MESSAGE || *status == SEC_I_INCOMPLETE_CREDENTIALS) {
        return true;  // the same input again, with more bytes or without a certificate
    }
    if (FAILED(*status)) {
        return fail(TlsFailure::Handshake,
                    "the TLS handshake with " + host_ +
                        " failed: " + tlsStatusText(static_cast<uint32_t>(*status)),
                    error);
    }
    if (!first) {
        bool extra = input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0;
        encrypted_ = extra ? encrypted_.substr(encrypted_.size() - input[1].cbBuffer) : "";
    }
    return true;
}

bool TlsConnection::sendToken(const SecBuffer& token, std::string* error) {
    std::string bytes(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
    FreeContextBuffer(token.pvBuffer);
    return bytes.empty() || transport_.send(bytes, error);
}

bool TlsConnection::readMore(unsigned waitMilliseconds, std::string* error, ReceiveStatus* status) {
    if (deadline_.passed()) {
        return fail(TlsFailure::Handshake,
                    "the TLS handshake with " + host_ + " did not end within --timeout " +
                        std::to_string(deadline_.seconds()) + " s",
                    error);
    }
    unsigned wait =
        waitMilliseconds < deadline_.remaining() ? waitMilliseconds : deadline_.remaining();
    std::string reason;
    *status = transport_.receive(&encrypted_, wait, &reason);
    switch (*status) {
        case ReceiveStatus::Data:
            if (encrypted_.size() > kMaxHandshakeBytes) {
                return fail(TlsFailure::Handshake,
                            "the server's TLS handshake runs past 1 MiB: it is not TLS", error);
            }
            return true;
        case ReceiveStatus::Closed:
            return fail(TlsFailure::Handshake,
                        "the server closed the connection during the TLS handshake: is this "
                        "an https port, and does it accept this machine's TLS versions?",
                        error);
        case ReceiveStatus::TimedOut:
            return fail(TlsFailure::Handshake,
                        deadline_.passed()
                            ? "the TLS handshake with " + host_ + " did not end within --timeout " +
                                  std::to_string(deadline_.seconds()) + " s"
                            : "the server sent nothing for " +
                                  std::to_string(waitMilliseconds / 1000) +
                                  " s during the TLS handshake: is this an https port?",
                        error);
        default:
            return fail(TlsFailure::Transport, reason, error);
    }
}

bool TlsConnection::established(std::string* error) {
    SECURITY_STATUS status = QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) {
        return fail(TlsFailure::Handshake,
                    "TLS gives no record sizes: " + tlsStatusText(static_cast<uint32_t>(status)),
                    error);
    }
    readSummary();
    return checkServerCertificate(error);
}

void TlsConnection::readSummary() {
    SecPkgContext_ConnectionInfo info = {};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
        summary_.protocol = info.dwProtocol;
        summary_.cipherSuite = algorithms(info);
    }
    SecPkgContext_CipherInfo cipher = {};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK &&
        cipher.szCipherSuite[0] != 0) {
        summary_.cipherSuite = narrowed(cipher.szCipherSuite);
    }
}

bool TlsConnection::checkServerCertificate(std::string* error) {
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == nullptr) {
        return fail(TlsFailure::Certificate, "the server sent no certificate", error);
    }
    summary_.certificate = certificateFacts(certificate);
    CertificateVerdict verdict;
    verdict.accepted = true;
    if (!policy_.insecure) {
        verdict = checkCertificate(certificate, host_, policy_, deadline_, &summary_);
    }
    CertFreeCertificateContext(certificate);
    return verdict.accepted || fail(TlsFailure::Certificate, verdict.reason, error);
}

bool TlsConnection::isOpen() const { return open_ && !peerClosed_ && transport_.isOpen(); }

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
            buffer(SECBUFFER_STREAM_HEADER, sizes_.cbHeader, &record[0]),
            buffer(SECBUFFER_DATA, static_cast<unsigned long>(length), &record[sizes_.cbHeader]),
            buffer(SECBUFFER_STREAM_TRAILER, sizes_.cbTrailer, &record[sizes_.cbHeader + length]),
            buffer(SECBUFFER_EMPTY, 0, nullptr)};
        SecBufferDesc message = descriptor(parts, 4);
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
            if (status != ReceiveStatus::TimedOut) {
                return status;
            }
            if (progressed) {
                continue;  // a record without data (a session ticket): there may be more
            }
        }
        uint64_t waited = deadline_.clock().milliseconds() - started;
        if (polled && waited >= waitMilliseconds) {
            return ReceiveStatus::TimedOut;
        }
        unsigned left =
            waited < waitMilliseconds ? static_cast<unsigned>(waitMilliseconds - waited) : 0;
        ReceiveStatus got = transport_.receive(&encrypted_, left, error);
        polled = true;
        if (got != ReceiveStatus::Data && got != ReceiveStatus::TimedOut) {
            return got;
        }
    }
}

// Decrypts the next record of encrypted_: Data when it held data, TimedOut when more bytes are
// needed (progressed when a record without data was taken), Closed on the server's
// close_notify.
ReceiveStatus TlsConnection::decrypt(std::string* out, bool* progressed, std::string* error) {
    SecBuffer parts[4] = {
        buffer(SECBUFFER_DATA, static_cast<unsigned long>(encrypted_.size()), &encrypted_[0]),
        buffer(SECBUFFER_EMPTY, 0, nullptr), buffer(SECBUFFER_EMPTY, 0, nullptr),
        buffer(SECBUFFER_EMPTY, 0, nullptr)};
    SecBufferDesc message = descriptor(parts, 4);
    SECURITY_STATUS status = DecryptMessage(&context_, &message, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        return ReceiveStatus::TimedOut;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
        peerClosed_ = true;
        encrypted_.clear();
        return ReceiveStatus::Closed;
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
    // Messages after the handshake (TLS 1.3 session tickets, key updates) go back through it.
    if (status == SEC_I_RENEGOTIATE && !handshake(error)) {
        return ReceiveStatus::Failed;
    }
    if (data.empty()) {
        return ReceiveStatus::TimedOut;
    }
    out->append(data);
    return ReceiveStatus::Data;
}

void TlsConnection::shutdownContext() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {buffer(SECBUFFER_TOKEN, sizeof type, &type)};
    SecBufferDesc controls = descriptor(control, 1);
    if (ApplyControlToken(&context_, &controls) != SEC_E_OK) {
        return;
    }
    SecBuffer output[1] = {buffer(SECBUFFER_TOKEN, 0, nullptr)};
    SecBufferDesc outputs = descriptor(output, 1);
    unsigned long attributes = 0;
    InitializeSecurityContextA(&credentials_, &context_, nullptr, kRequest, 0, 0, nullptr, 0,
                               nullptr, &outputs, &attributes, nullptr);
    std::string ignored;
    if (output[0].pvBuffer != nullptr) {
        sendToken(output[0], &ignored);  // close_notify, as far as it gets
    }
}

void TlsConnection::release() {
    if (haveContext_) {
        DeleteSecurityContext(&context_);
    }
    haveContext_ = false;
    open_ = false;
}

void TlsConnection::close() {
    if (open_ && !peerClosed_ && transport_.isOpen()) {
        shutdownContext();
    }
    release();
    transport_.close();
}

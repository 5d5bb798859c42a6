#include "zepcheck/tls/windows/tls_connection.h"

// SCH_CREDENTIALS, the settings through which Schannel offers TLS 1.3, is declared only with
// this, and builds on subauth.h's types.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
// After subauth.h.
#include <schannel.h>
#include <string.h>

#include "zepcheck/net/address.h"
#include "zepcheck/net/limits.h"
#include "zepcheck/text/text.h"
#include "zepcheck/tls/windows/certificate_check.h"
#include "zepcheck/tls/windows/wide_text.h"

namespace {

// Schannel checks no certificate itself (zepcheck does) and picks no client certificate: a
// server that asks for one gets none.
const unsigned long kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;
// Rounds in a row in which the handshake took no byte in, read none and Schannel used none:
// the TLS package is stuck. A round that makes progress does not count, so a handshake may
// arrive in pieces of any size; its bytes and the deadline bound it instead.
const int kMaxStalledRounds = 8;
// How much of a plain-text answer the reason quotes.
const size_t kShownPlainText = 80;

// The settings that offer the machine's TLS versions, TLS 1.3 included where it has it.
SECURITY_STATUS acquireWith(SCH_CREDENTIALS* settings, CredHandle* credentials) {
    TimeStamp expiry;
    return AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                     nullptr, settings, nullptr, nullptr, credentials, &expiry);
}

// The legacy settings, for a Schannel that does not know SCH_CREDENTIALS: no TLS 1.3.
SECURITY_STATUS acquireWith(SCHANNEL_CRED* settings, CredHandle* credentials) {
    TimeStamp expiry;
    return AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                     nullptr, settings, nullptr, nullptr, credentials, &expiry);
}

std::string encodedBytes(PCCERT_CONTEXT certificate) {
    return std::string(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                       certificate->cbCertEncoded);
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
    checkedCertificate_.clear();
    bool ready = acquireCredentials(error);
    summary_.settings = settings_;
    if (!ready || !handshake(error) || !established(error)) {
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
    // The machine's policy decides the protocol versions and cipher suites either way.
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    SCH_CREDENTIALS settings = {};
    settings.dwVersion = SCH_CREDENTIALS_VERSION;
    settings.dwFlags = flags;
    SECURITY_STATUS status = acquireWith(&settings, &credentials_);
    settings_ = "SCH_CREDENTIALS";
    if (status != SEC_E_OK) {
        // A Schannel older than SCH_CREDENTIALS refuses the structure itself; only then, and
        // never after a handshake failed, do the legacy settings stand in.
        SCHANNEL_CRED legacy = {};
        legacy.dwVersion = SCHANNEL_CRED_VERSION;
        legacy.dwFlags = flags;
        status = acquireWith(&legacy, &credentials_);
        settings_ = "SCHANNEL_CRED";
    }
    if (status != SEC_E_OK) {
        return fail(TlsFailure::Handshake,
                    "TLS cannot start: " + tlsStatusText(static_cast<uint32_t>(status)), error);
    }
    haveCredentials_ = true;
    return true;
}

bool TlsConnection::handshake(std::string* error) {
    flight_ = ServerFlight();
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    for (int stalled = 0; stalled < kMaxStalledRounds;) {
        std::string before = encrypted_;
        uint64_t receivedBefore = flight_.received;
        if (!handshakeStep(&status, !haveContext_, error)) {
            return false;
        }
        if (status == SEC_E_OK) {
            return true;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The server asked for a client certificate: go on without one.
            summary_.clientCertificateAsked = true;
        } else if ((status == SEC_E_INCOMPLETE_MESSAGE || encrypted_.empty()) &&
                   !readMore(kIdleMilliseconds, error)) {
            return false;
        }
        bool progressed = flight_.received != receivedBefore || encrypted_ != before;
        stalled = progressed ? 0 : stalled + 1;
    }
    return fail(TlsFailure::Handshake,
                "the TLS handshake with " + host_ + " made no progress for " +
                    std::to_string(kMaxStalledRounds) +
                    " rounds: the TLS package took none of the server's bytes",
                error);
}

bool TlsConnection::handshakeStep(SECURITY_STATUS* status, bool first, std::string* error) {
    SecBuffer input[2] = {buffer(SECBUFFER_TOKEN, static_cast<unsigned long>(encrypted_.size()),
                                 encrypted_.empty() ? nullptr : &encrypted_[0]),
                          buffer(SECBUFFER_EMPTY, 0, nullptr)};
    SecBuffer output[1] = {buffer(SECBUFFER_TOKEN, 0, nullptr)};
    SecBufferDesc inputs = descriptor(input, 2);
    SecBufferDesc outputs = descriptor(output, 1);
    // The host name goes in SNI; an IP address does not.
    char* target = isIpAddress(host_) ? nullptr : const_cast<char*>(host_.c_str());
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

bool TlsConnection::readMore(unsigned waitMilliseconds, std::string* error) {
    if (deadline_.passed()) {
        return fail(TlsFailure::Handshake,
                    "the TLS handshake with " + host_ + " did not end within --timeout " +
                        std::to_string(deadline_.seconds()) + " s",
                    error);
    }
    unsigned wait =
        waitMilliseconds < deadline_.remaining() ? waitMilliseconds : deadline_.remaining();
    std::string reason;
    std::string piece;
    ReceiveStatus status = transport_.receive(&piece, wait, &reason);
    switch (status) {
        case ReceiveStatus::Data:
            encrypted_ += piece;
            return tookFlight(piece, error);
        case ReceiveStatus::Closed:
            return fail(TlsFailure::Closed, "the connection closed during the TLS handshake",
                        error);
        case ReceiveStatus::NothingYet:
            return fail(TlsFailure::Handshake,
                        deadline_.passed()
                            ? "the TLS handshake with " + host_ + " did not end within --timeout " +
                                  std::to_string(deadline_.seconds()) + " s"
                            : "the server sent nothing for " +
                                  std::to_string(waitMilliseconds / 1000) +
                                  " s during the TLS handshake: is this a TLS port?",
                        error);
        default:
            return fail(TlsFailure::Transport, reason, error);
    }
}

// What the server's bytes show before Schannel reads them: the first handshake's plaintext
// flight is read for what TLS would not say (plain text, an alert, a request for a client
// certificate); every handshake's bytes count against the limit.
bool TlsConnection::tookFlight(const std::string& piece, std::string* error) {
    if (open_) {
        flight_.received += piece.size();  // a later handshake: its records are encrypted
    } else {
        readServerFlight(&flight_, piece);
    }
    if (flight_.plainText) {
        return fail(TlsFailure::PlainText,
                    "it sent \"" +
                        printable(flight_.start.substr(0, flight_.start.find_first_of("\r\n")),
                                  kShownPlainText) +
                        "\"",
                    error);
    }
    if (flightEnded(flight_)) {
        return fail(TlsFailure::Handshake, flightReason(flight_, host_), error);
    }
    if (flight_.certificateRequested) {
        summary_.clientCertificateAsked = true;
    }
    if (flight_.received > kMaxHandshakeBytes) {
        return fail(TlsFailure::Handshake,
                    "the server's TLS handshake runs past " +
                        std::to_string(kMaxHandshakeBytes >> 20) + " MiB: it is not TLS",
                    error);
    }
    return true;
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
        summary_.cipherSuite = utf8Of(cipher.szCipherSuite);
    }
}

bool TlsConnection::checkServerCertificate(std::string* error) {
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == nullptr) {
        return fail(TlsFailure::Certificate, "the server sent no certificate", error);
    }
    std::string encoded = encodedBytes(certificate);
    // A handshake after the first (TLS 1.2's renegotiation) may bring another certificate;
    // TLS 1.3's tickets and key updates come the same way and bring the same one.
    if (!checkedCertificate_.empty() && encoded == checkedCertificate_) {
        CertFreeCertificateContext(certificate);
        return true;
    }
    summary_.certificate = certificateFacts(certificate);
    CertificateVerdict verdict;
    verdict.accepted = true;
    if (!policy_.insecure) {
        verdict = checkCertificate(certificate, host_, policy_, deadline_, &summary_);
    }
    CertFreeCertificateContext(certificate);
    checkedCertificate_ = verdict.accepted ? encoded : "";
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
        buffer(SECBUFFER_DATA, static_cast<unsigned long>(encrypted_.size()), &encrypted_[0]),
        buffer(SECBUFFER_EMPTY, 0, nullptr), buffer(SECBUFFER_EMPTY, 0, nullptr),
        buffer(SECBUFFER_EMPTY, 0, nullptr)};
    SecBufferDesc message = descriptor(parts, 4);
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

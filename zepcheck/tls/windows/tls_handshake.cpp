// The handshakes through Schannel: the first, any later one the server starts, and the
// closing one that sends close_notify.
#include "zepcheck/tls/windows/tls_connection.h"

// After security.h, which tls_connection.h brings: SCHANNEL_SHUTDOWN.
#include <schannel.h>

#include "zepcheck/net/address.h"
#include "zepcheck/net/limits.h"
#include "zepcheck/net/url.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"
#include "zepcheck/tls/handshake_rounds.h"
#include "zepcheck/tls/tls_summary.h"
#include "zepcheck/tls/windows/sspi_buffers.h"

namespace {

// Schannel checks no certificate itself (zepcheck does) and picks no client certificate: a
// server that asks for one gets none.
const unsigned long kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

}  // namespace

bool TlsConnection::renegotiate(std::string* error) {
    renegotiationStart_ = deadline_.elapsed();
    renegotiationNoted_ = false;
    return handshake(error);
}

// One round of InitializeSecurityContext for the portable rounds, over encrypted_ and the
// transport.
class TlsConnection::Rounds : public HandshakeRounds {
  public:
    explicit Rounds(TlsConnection& tls) : tls_(tls) {}

    HandshakeRound round(bool* tokenSent, std::string* error) override {
        SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
        bool stepped = tls_.handshakeStep(&status, !tls_.haveContext_, error);
        *tokenSent = tls_.tokenSent_;
        if (!stepped) {
            return HandshakeRound::Failed;
        }
        switch (status) {
            case SEC_E_OK:
                return HandshakeRound::Done;
            case SEC_E_INCOMPLETE_MESSAGE:
                return HandshakeRound::WantsBytes;
            case SEC_I_INCOMPLETE_CREDENTIALS:
                // The server asked for a client certificate: go on without one.
                tls_.summary_.clientCertificateAsked = true;
                return HandshakeRound::NoCertificate;
            default:
                return HandshakeRound::Continue;
        }
    }
    bool readMore(std::string* error) override { return tls_.readMore(kIdleMilliseconds, error); }
    size_t buffered() const override { return tls_.encrypted_.size(); }

  private:
    TlsConnection& tls_;
};

bool TlsConnection::handshake(std::string* error) {
    flight_ = ServerFlight();
    Rounds rounds(*this);
    switch (runHandshakeRounds(rounds, hostText(host_), open_, error)) {
        case HandshakeEnd::Done:
            return true;
        case HandshakeEnd::Failed:
            return false;  // the round or the read said why
        case HandshakeEnd::Stalled:
        case HandshakeEnd::RenegotiationNotBegun:
            break;
    }
    std::string reason = *error;
    return fail(TlsFailure::Handshake, reason, error);
}

bool TlsConnection::handshakeStep(SECURITY_STATUS* status, bool first, std::string* error) {
    SecBuffer input[2] = {secBuffer(SECBUFFER_TOKEN, static_cast<unsigned long>(encrypted_.size()),
                                    encrypted_.empty() ? nullptr : &encrypted_[0]),
                          secBuffer(SECBUFFER_EMPTY, 0, nullptr)};
    SecBuffer output[1] = {secBuffer(SECBUFFER_TOKEN, 0, nullptr)};
    SecBufferDesc inputs = secBufferDesc(input, 2);
    SecBufferDesc outputs = secBufferDesc(output, 1);
    // The host name goes in SNI; an IP address does not.
    char* target = isIpAddress(host_) ? nullptr : const_cast<char*>(host_.c_str());
    unsigned long attributes = 0;
    *status = InitializeSecurityContextA(
        &credentials_, first ? nullptr : &context_, target, kRequest, 0, 0,
        first ? nullptr : &inputs, 0, first ? &context_ : nullptr, &outputs, &attributes, nullptr);
    if (first && !FAILED(*status)) {
        haveContext_ = true;
    }
    tokenSent_ = output[0].pvBuffer != nullptr && output[0].cbBuffer > 0;
    // Also on a failure: the token may be the alert that tells the server why.
    if (output[0].pvBuffer != nullptr && !sendToken(output[0], error) && !FAILED(*status)) {
        return fail(TlsFailure::Transport, *error, error);
    }
    if (*status == SEC_E_INCOMPLETE_MESSAGE || *status == SEC_I_INCOMPLETE_CREDENTIALS) {
        return true;  // the same input again, with more bytes or without a certificate
    }
    if (FAILED(*status)) {
        return fail(TlsFailure::Handshake,
                    "the TLS handshake with " + hostText(host_) +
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

std::string TlsConnection::handshakeTimedOut() const {
    return "the TLS handshake with " + hostText(host_) + " did not end within --timeout " +
           std::to_string(deadline_.seconds()) + " s";
}

bool TlsConnection::readMore(unsigned waitMilliseconds, std::string* error) {
    uint64_t began = deadline_.elapsed();
    for (;;) {
        if (deadline_.passed()) {
            return fail(TlsFailure::Handshake, handshakeTimedOut(), error);
        }
        uint64_t waited = deadline_.elapsed() - began;
        uint64_t wait = waited < waitMilliseconds ? waitMilliseconds - waited : 0;
        wait = wait < deadline_.remaining() ? wait : deadline_.remaining();
        // A renegotiation runs while an answer is awaited: it is slow after as long as an
        // answer is, and says so once.
        uint64_t renegotiating = deadline_.elapsed() - renegotiationStart_;
        if (open_ && !renegotiationNoted_ && renegotiating < kSlowAnswerMilliseconds &&
            kSlowAnswerMilliseconds - renegotiating < wait) {
            wait = kSlowAnswerMilliseconds - renegotiating;
        }
        std::string reason;
        std::string piece;
        ReceiveStatus status = transport_.receive(&piece, static_cast<unsigned>(wait), &reason);
        if (status == ReceiveStatus::NothingYet) {
            noteSlowRenegotiation();
            if (!deadline_.passed() && deadline_.elapsed() - began < waitMilliseconds) {
                continue;
            }
        }
        switch (status) {
            case ReceiveStatus::Data:
            case ReceiveStatus::Partial:
                encrypted_ += piece;
                return tookFlight(piece, error);
            case ReceiveStatus::Closed:
                return fail(TlsFailure::Closed, "the connection closed during the TLS handshake",
                            error);
            case ReceiveStatus::NothingYet:
                return fail(
                    TlsFailure::Handshake,
                    deadline_.passed() ? handshakeTimedOut()
                    : open_
                        ? "the server sent nothing for " + std::to_string(waitMilliseconds / 1000) +
                              " s during the TLS renegotiation that it asked for"
                        : "the server sent nothing for " + std::to_string(waitMilliseconds / 1000) +
                              " s during the TLS handshake: is this a TLS port?",
                    error);
            default:
                return fail(TlsFailure::Transport, reason, error);
        }
    }
}

void TlsConnection::noteSlowRenegotiation() {
    uint64_t renegotiating = deadline_.elapsed() - renegotiationStart_;
    if (open_ && !renegotiationNoted_ && renegotiating >= kSlowAnswerMilliseconds) {
        renegotiationNoted_ = true;
        reportNote("still waiting for the TLS renegotiation that the server asked for, " +
                   std::to_string(renegotiating / 1000) + " s after it began (--timeout " +
                   std::to_string(deadline_.seconds()) + " s in all)");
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
    bool plainText = false;
    std::string objection = flightObjection(flight_, host_, &plainText);
    if (!objection.empty()) {
        return fail(plainText ? TlsFailure::PlainText : TlsFailure::Handshake, objection, error);
    }
    if (flight_.certificateRequested) {
        summary_.clientCertificateAsked = true;
    }
    return true;
}

void TlsConnection::shutdownContext() {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {secBuffer(SECBUFFER_TOKEN, sizeof type, &type)};
    SecBufferDesc controls = secBufferDesc(control, 1);
    if (ApplyControlToken(&context_, &controls) != SEC_E_OK) {
        return;
    }
    SecBuffer output[1] = {secBuffer(SECBUFFER_TOKEN, 0, nullptr)};
    SecBufferDesc outputs = secBufferDesc(output, 1);
    unsigned long attributes = 0;
    InitializeSecurityContextA(&credentials_, &context_, nullptr, kRequest, 0, 0, nullptr, 0,
                               nullptr, &outputs, &attributes, nullptr);
    std::string ignored;
    if (output[0].pvBuffer != nullptr) {
        sendToken(output[0], &ignored);  // close_notify, as far as it gets
    }
}

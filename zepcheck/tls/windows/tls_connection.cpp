// The connection's life: credentials once, a context per handshake, and one way to let go.
#include "zepcheck/tls/windows/tls_connection.h"

#include "zepcheck/tls/tls_summary.h"
#include "zepcheck/tls/windows/tls_credentials.h"

// policy_ is a reference, so the policy must outlive the connection.
TlsConnection::TlsConnection(Connection& transport, const TlsPolicy& policy,
                             const Deadline& deadline)
    : RecordLayer(transport, deadline), policy_(policy) {}

// The context goes before the credentials it was made from. No close_notify is sent here; close()
// does that.
TlsConnection::~TlsConnection() {
    release();
    if (haveCredentials_) {
        FreeCredentialsHandle(&credentials_);
    }
}

// Returns false so that a caller can return it directly. reason may be *error itself: assigning a
// string to itself leaves it whole.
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
    // Bytes left from an earlier connection would otherwise enter the new handshake as its input.
    encrypted_.clear();
    peerClosed_ = false;
    failure_ = TlsFailure::None;
    forgetCertificate();
    bool ready = acquireCredentials(error);
    summary_.settings = settings_;
    if (!ready || !handshake(error) || !established(error)) {
        release();
        transport_.close();
        return false;
    }
    // Set last: until then send() refuses, and readMore() words its timeouts for a first
    // handshake, not for a renegotiation.
    open_ = true;
    return true;
}

bool TlsConnection::acquireCredentials(std::string* error) {
    if (haveCredentials_) {
        return true;
    }
    SECURITY_STATUS status = acquireClientCredentials(&credentials_, &settings_);
    if (status != SEC_E_OK) {
        return fail(TlsFailure::Handshake,
                    "TLS cannot start: " + tlsStatusText(static_cast<uint32_t>(status)), error);
    }
    haveCredentials_ = true;
    return true;
}

bool TlsConnection::isOpen() const { return open_ && !peerClosed_ && transport_.isOpen(); }

void TlsConnection::release() {
    if (haveContext_) {
        DeleteSecurityContext(&context_);
    }
    haveContext_ = false;
    open_ = false;
}

void TlsConnection::close() {
    // close_notify needs the context, so it goes before release(). Since release() clears open_, a
    // second close() sends nothing.
    if (open_ && !peerClosed_ && transport_.isOpen()) {
        shutdownContext();
    }
    release();
    transport_.close();
}

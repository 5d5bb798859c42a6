// TLS through Schannel ("Microsoft Unified Security Protocol Provider", through SSPI): the
// machine's own TLS, its protocol versions, cipher suites and trusted roots. The certificate
// is validated by zepcheck itself (certificate_check.h), not by Schannel, so that the reason
// for a refusal can be said in words. Windows only. Its life is in tls_connection.cpp, the
// handshakes in tls_handshake.cpp, what they established in tls_established.cpp and the
// records in tls_records.cpp.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <security.h>

#include <string>

#include "zepcheck/net/deadline.h"
#include "zepcheck/tls/record_layer.h"
#include "zepcheck/tls/server_flight.h"

class TlsConnection : public RecordLayer {
  public:
    // TLS over transport, which this does not own; every wait within the deadline.
    TlsConnection(Connection& transport, const TlsPolicy& policy, const Deadline& deadline);
    ~TlsConnection() override;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    bool open(const Endpoint& endpoint, std::string* error) override;
    bool start(const std::string& host, std::string* error) override;
    bool isOpen() const override;
    void close() override;
    bool send(const std::string& bytes, std::string* error) override;
    ReceiveStatus receive(std::string* buffer, unsigned waitMilliseconds,
                          std::string* error) override;
    unsigned localPort() const override { return transport_.localPort(); }

    TlsFailure failure() const override { return failure_; }
    const TlsSummary& summary() const override { return summary_; }

  private:
    class Rounds;  // the handshake's rounds, run by the portable handshake_rounds

    bool acquireCredentials(std::string* error);
    bool handshake(std::string* error);
    bool handshakeStep(SECURITY_STATUS* status, bool first, std::string* error);
    bool sendToken(const SecBuffer& token, std::string* error);
    bool readMore(unsigned waitMilliseconds, std::string* error);
    void noteSlowRenegotiation();
    std::string handshakeTimedOut() const;
    bool tookFlight(const std::string& piece, std::string* error);
    bool established(std::string* error);
    void readSummary();
    Record decryptRecord(std::string* data, std::string* error) override;
    bool renegotiate(std::string* error) override;
    std::string peerCertificate() override;
    bool judgeCertificate(const std::string& encoded, std::string* error) override;
    void shutdownContext();
    void release();
    bool fail(TlsFailure failure, const std::string& reason, std::string* error);

    const TlsPolicy& policy_;
    std::string host_;
    CredHandle credentials_;
    CtxtHandle context_;
    bool haveCredentials_ = false;
    bool haveContext_ = false;
    const char* settings_ = "";  // the settings structure that Schannel took
    SecPkgContext_StreamSizes sizes_ = {};
    ServerFlight flight_;  // the current handshake's bytes from the server
    // A renegotiation's start, for the note when it is slow.
    uint64_t renegotiationStart_ = 0;
    bool renegotiationNoted_ = false;
    bool tokenSent_ = false;  // the last handshake step sent the server a token
    TlsFailure failure_ = TlsFailure::None;
    TlsSummary summary_;
};

// The TLS layer of a run that has none to offer (a build or a test without one): every setup
// fails, in words, so that a run always has a layer and no step needs to ask whether it exists.
#pragma once

#include "zepcheck/tls/tls_layer.h"

class NullTls : public TlsLayer {
  public:
    bool open(const Endpoint& endpoint, std::string* error) override;
    bool start(const std::string& host, std::string* error) override;
    bool isOpen() const override { return false; }
    void close() override {}
    bool send(const std::string& bytes, std::string* error) override;
    ReceiveStatus receive(std::string* buffer, unsigned waitMilliseconds,
                          std::string* error) override;
    unsigned localPort() const override { return 0; }
    TlsFailure failure() const override { return TlsFailure::Handshake; }
    const TlsSummary& summary() const override { return summary_; }

  private:
    TlsSummary summary_;
};

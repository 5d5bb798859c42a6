// A TLS layer for the check's steps in the native tests: a setup that ends as scripted, then
// the bytes of the connection under it unchanged.
#pragma once

#include <string>
#include <vector>

#include "zepcheck/tls/tls_layer.h"

// Stands in for a real TLS layer: bytes pass unchanged to the connection beneath, and only the
// setup is played. A test sets outcome, reason and summary_ first; open() opens the transport and
// then runs start(), which records the host and ends as outcome says. What goes through send() is
// kept in sentOver, apart from bytes sent on the transport directly.
class ScriptedTls : public TlsLayer {
  public:
    explicit ScriptedTls(Connection& transport) : transport_(transport) {}

    bool open(const Endpoint& endpoint, std::string* error) override {
        // A transport that does not open never reaches start(), so startedWith gains no entry.
        if (!transport_.open(endpoint, error)) {
            failure_ = TlsFailure::Transport;
            return false;
        }
        return start(endpoint.host, error);
    }
    bool start(const std::string& host, std::string* error) override {
        startedWith.push_back(host);
        failure_ = outcome;
        if (outcome != TlsFailure::None) {
            *error = reason;
            // A failed setup leaves no open connection behind.
            transport_.close();
            return false;
        }
        return true;
    }
    bool isOpen() const override { return transport_.isOpen(); }
    void close() override { transport_.close(); }
    bool send(const std::string& bytes, std::string* error) override {
        sentOver.push_back(bytes);
        return transport_.send(bytes, error);
    }
    ReceiveStatus receive(std::string* buffer, unsigned wait, std::string* error) override {
        return transport_.receive(buffer, wait, error);
    }
    unsigned localPort() const override { return transport_.localPort(); }
    TlsFailure failure() const override { return failure_; }
    const TlsSummary& summary() const override { return summary_; }

    TlsFailure outcome = TlsFailure::None;
    std::string reason;
    TlsSummary summary_;
    std::vector<std::string> startedWith;
    std::vector<std::string> sentOver;  // what went through TLS, in turn

  private:
    // Not owned: it has to outlive this object.
    Connection& transport_;
    TlsFailure failure_ = TlsFailure::None;
};

// TLS records for the native tests, over the portable record layer: a record is a 5-byte
// header and its content in clear. Type 23 holds data, type 22 none (a session ticket) unless
// its content is kRenegotiate, type 21 is close_notify. The handshake and the certificate are
// scripted; what the record layer decides is the product's.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "zepcheck/net/tls_record.h"
#include "zepcheck/tls/record_layer.h"

// A handshake record's content that asks for a renegotiation.
const char kRenegotiate[] = "renegotiate";

inline std::string tlsRecord(unsigned type, const std::string& content) {
    std::string header = {static_cast<char>(type), '\x03', '\x03',
                          static_cast<char>(content.size() >> 8),
                          static_cast<char>(content.size() & 0xff)};
    return header + content;
}

inline std::string dataRecord(const std::string& content) {
    return tlsRecord(kRecordApplicationData, content);
}

class ScriptedRecords : public RecordLayer {
  public:
    ScriptedRecords(Connection& transport, const Deadline& deadline)
        : RecordLayer(transport, deadline) {}

    bool open(const Endpoint& endpoint, std::string* error) override {
        if (!transport_.open(endpoint, error)) {
            failure_ = TlsFailure::Transport;
            return false;
        }
        return start(endpoint.host, error);
    }
    bool start(const std::string&, std::string* error) override {
        encrypted_.clear();
        peerClosed_ = false;
        forgetCertificate();
        if (!certificateStands(error)) {
            transport_.close();
            return false;
        }
        open_ = true;
        return true;
    }
    bool isOpen() const override { return open_ && !peerClosed_ && transport_.isOpen(); }
    void close() override {
        open_ = false;
        transport_.close();
    }
    bool send(const std::string& bytes, std::string* error) override {
        return transport_.send(bytes, error);
    }
    ReceiveStatus receive(std::string* buffer, unsigned wait, std::string* error) override {
        if (peerClosed_ || !open_) {
            return ReceiveStatus::Closed;
        }
        return receiveRecords(buffer, wait, error);
    }
    unsigned localPort() const override { return transport_.localPort(); }
    TlsFailure failure() const override { return failure_; }
    const TlsSummary& summary() const override { return summary_; }

    std::string certificate = "first";         // what the server shows now
    std::string renegotiatedCertificate = "";  // what it shows after a renegotiation
    std::string renegotiationFails = "";       // not empty: a renegotiation fails so
    std::set<std::string> refused;             // certificates that the check refuses
    std::vector<std::string> judged;           // each certificate judged, in turn
    TlsSummary summary_;

  protected:
    Record decryptRecord(std::string* data, std::string*) override {
        size_t size = tlsRecordSize(encrypted_);
        if (size == 0 || encrypted_.size() < size) {
            return Record::Incomplete;
        }
        unsigned type = static_cast<unsigned char>(encrypted_[0]);
        std::string content = encrypted_.substr(5, size - 5);
        encrypted_.erase(0, size);
        if (type == kRecordAlert) {
            return Record::CloseNotify;
        }
        if (type == kRecordHandshake) {
            return content == kRenegotiate ? Record::Renegotiate : Record::Data;
        }
        *data = content;
        return Record::Data;
    }
    bool renegotiate(std::string* error) override {
        if (!renegotiationFails.empty()) {
            *error = renegotiationFails;
            return false;
        }
        if (!renegotiatedCertificate.empty()) {
            certificate = renegotiatedCertificate;
        }
        return true;
    }
    std::string peerCertificate() override { return certificate; }
    bool judgeCertificate(const std::string& encoded, std::string* error) override {
        judged.push_back(encoded);
        if (refused.count(encoded) > 0) {
            failure_ = TlsFailure::Certificate;
            *error = "the certificate \"" + encoded + "\" is refused";
            return false;
        }
        return true;
    }

  private:
    TlsFailure failure_ = TlsFailure::None;
};

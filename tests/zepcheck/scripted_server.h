// A scripted peer for zepcheck's steps: a Connection that answers each request with the next
// turn of its script, on a clock that moves only when zepcheck would have waited.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "zepcheck/net/connection.h"
#include "zepcheck/net/deadline.h"

// Time passes only when the scripted server makes zepcheck wait.
class ManualClock : public Clock {
  public:
    uint64_t milliseconds() override { return now; }
    uint64_t now = 1000;
};

// What the server does after one request: sends these bytes (dribbled a byte per second
// when slow), then keeps the connection, closes it, or never says anything more. cutAfter:
// the stream then breaks instead of ending properly, as TLS reports a TCP close without
// close_notify.
struct Turn {
    std::string bytes;
    bool closeAfter = false;
    bool slow = false;
    bool cutAfter = false;
};

// What a stream that breaks after its turn reports.
const char kCutStream[] = "the server closed the TCP connection without TLS's close_notify";

// A server that answers each request with its next turn; with no turn left it is silent.
class ScriptedServer : public Connection {
  public:
    ScriptedServer(ManualClock& clock, std::vector<Turn> turns)
        : clock_(clock), turns_(turns.begin(), turns.end()) {}

    bool open(const Endpoint& endpoint, std::string* error) override {
        opened.push_back(endpoint.host + ":" + std::to_string(endpoint.port));
        if (refuse) {
            *error = "cannot connect to " + opened.back() + ": connection refused";
            return false;
        }
        open_ = true;
        peerEnded_ = false;
        incoming_.clear();
        return true;
    }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    unsigned localPort() const override { return 49152; }

    bool send(const std::string& bytes, std::string*) override {
        requests.push_back(bytes);
        if (!turns_.empty()) {
            current_ = turns_.front();
            turns_.pop_front();
            incoming_ += current_.bytes;
            peerEnded_ = incoming_.empty() && current_.closeAfter;
        } else {
            current_ = Turn();
        }
        return true;
    }

    ReceiveStatus receive(std::string* buffer, unsigned wait, std::string* error) override {
        if (!incoming_.empty()) {
            size_t size = current_.slow ? 1 : incoming_.size();
            clock_.now += current_.slow ? 1000 : 0;
            buffer->append(incoming_, 0, size);
            incoming_.erase(0, size);
            peerEnded_ = incoming_.empty() && current_.closeAfter;
            return ReceiveStatus::Data;
        }
        if (current_.cutAfter) {
            *error = kCutStream;
            return ReceiveStatus::Failed;
        }
        if (peerEnded_) {
            return ReceiveStatus::Closed;
        }
        clock_.now += wait;
        return ReceiveStatus::NothingYet;
    }

    bool refuse = false;
    std::vector<std::string> opened;
    std::vector<std::string> requests;

  private:
    ManualClock& clock_;
    std::deque<Turn> turns_;
    Turn current_;
    std::string incoming_;
    bool open_ = false;
    bool peerEnded_ = false;
};

// A scripted peer for zepcheck's steps: a Connection that answers each request with the next
// turn of its script, on a clock that moves only when zepcheck would have waited.
#pragma once

#include <stddef.h>

#include <algorithm>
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
    // Pieces that follow bytes, each a second after the one before.
    std::vector<std::string> later = {};
};

// One turn of a line dialogue (the mail protocols): the line the server expects, without its
// CR LF (kAnyToken: any NTLM token), what it answers, and whether it then closes. The first
// turn expects the empty line: its answer is the greeting, sent on connecting.
struct LineTurn {
    std::string expected;
    std::string answer;
    bool closeAfter = false;
};

// What a stream that breaks after its turn reports.
const char kCutStream[] = "the server closed the TCP connection without TLS's close_notify";

// A line dialogue's stand-in for an NTLM token, which differs from run to run.
const char kAnyToken[] = "<token>";

inline bool looksLikeToken(const std::string& line) {
    return line.size() > 12 && line.compare(0, 8, "TlRMTVNT") == 0;
}

// A server that answers each request with its next turn; with no turn left it is silent. In a
// line dialogue it greets on connecting and a turn answers only the line it expects: any other
// line ends the script.
class ScriptedServer : public Connection {
  public:
    ScriptedServer(ManualClock& clock, std::vector<Turn> turns)
        : clock_(clock), turns_(turns.begin(), turns.end()) {}
    static ScriptedServer lineDialogue(ManualClock& clock, const std::vector<LineTurn>& turns) {
        ScriptedServer server(clock, std::vector<Turn>());
        server.dialogue_ = true;
        for (const LineTurn& turn : turns) {
            server.turns_.push_back({turn.answer, turn.closeAfter});
            server.expected_.push_back(turn.expected);
        }
        return server;
    }

    bool open(const Endpoint& endpoint, std::string* error) override {
        opened.push_back(endpoint.host + ":" + std::to_string(endpoint.port));
        if (refuse) {
            *error = "cannot connect to " + opened.back() + ": connection refused";
            return false;
        }
        open_ = true;
        peerEnded_ = false;
        incoming_.clear();
        later_.clear();
        if (dialogue_) {
            answer("");
        }
        incoming_ += onConnect;
        return true;
    }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    unsigned localPort() const override { return 49152; }

    bool send(const std::string& bytes, std::string*) override {
        requests.push_back(bytes);
        answer(dialogue_ ? withoutLineEnd(bytes) : bytes);
        return true;
    }

    ReceiveStatus receive(std::string* buffer, unsigned wait, std::string* error) override {
        if (incoming_.empty() && !later_.empty()) {
            if (wait < 1000) {
                clock_.now += wait;
                return ReceiveStatus::NothingYet;
            }
            clock_.now += 1000;
            incoming_ = later_.front();
            later_.pop_front();
        }
        if (!incoming_.empty()) {
            size_t size = current_.slow ? 1 : std::min(incoming_.size(), piece);
            clock_.now += current_.slow ? 1000 : 0;
            buffer->append(incoming_, 0, size);
            incoming_.erase(0, size);
            peerEnded_ = incoming_.empty() && later_.empty() && current_.closeAfter;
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
    std::string onConnect;             // sent as each connection opens, before any request
    size_t piece = std::string::npos;  // the most bytes that one read hands out
    std::vector<std::string> opened;
    std::vector<std::string> requests;

  private:
    static std::string withoutLineEnd(const std::string& bytes) {
        size_t size = bytes.size();
        bool ended = size >= 2 && bytes.compare(size - 2, 2, "\r\n") == 0;
        return ended ? bytes.substr(0, size - 2) : bytes;
    }

    bool expects(const std::string& request) const {
        if (!dialogue_) {
            return true;
        }
        const std::string& line = expected_.front();
        return line == request || (line == kAnyToken && looksLikeToken(request));
    }

    // Queues the next turn's bytes when it answers this request; otherwise the script is over.
    void answer(const std::string& request) {
        if (turns_.empty() || !expects(request)) {
            turns_.clear();
            expected_.clear();
            current_ = Turn();
            return;
        }
        current_ = turns_.front();
        turns_.pop_front();
        if (dialogue_) {
            expected_.pop_front();
        }
        incoming_ += current_.bytes;
        later_.assign(current_.later.begin(), current_.later.end());
        peerEnded_ = incoming_.empty() && later_.empty() && current_.closeAfter;
    }

    ManualClock& clock_;
    std::deque<Turn> turns_;
    std::deque<std::string> expected_;  // a line dialogue's: the line each turn answers
    bool dialogue_ = false;
    Turn current_;
    std::string incoming_;
    std::deque<std::string> later_;
    bool open_ = false;
    bool peerEnded_ = false;
};

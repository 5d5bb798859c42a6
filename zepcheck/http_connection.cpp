#include "zepcheck/http_connection.h"

#include "zepcheck/report.h"
#include "zepcheck/text.h"

namespace {

// How much of an unsolicited answer the report shows.
const size_t kShownUnsolicited = 200;

unsigned least(uint64_t a, uint64_t b) { return static_cast<unsigned>(a < b ? a : b); }

// The reader's bytes: each fill waits for the connection within the deadline and the idle
// limit, and says once, on standard error, what it waits for when the answer is slow.
class ConnectionSource : public ByteSource {
  public:
    ConnectionSource(Connection& connection, const Deadline& deadline,
                     const std::string& waitingFor)
        : connection_(connection),
          deadline_(deadline),
          waitingFor_(waitingFor),
          sentAt_(deadline.elapsed()),
          lastByteAt_(sentAt_) {}

    bool fill(std::string* buffer) override {
        for (;;) {
            uint64_t now = deadline_.elapsed();
            if (deadline_.passed()) {
                failure_ = ExchangeFailure::Deadline;
                return false;
            }
            if (now - lastByteAt_ >= kIdleMilliseconds) {
                failure_ = ExchangeFailure::Idle;
                return false;
            }
            uint64_t wait = least(deadline_.remaining(), kIdleMilliseconds - (now - lastByteAt_));
            if (!noted_ && now - sentAt_ < kSlowAnswerMilliseconds) {
                wait = least(wait, kSlowAnswerMilliseconds - (now - sentAt_));
            }
            std::string error;
            ReceiveStatus status = connection_.receive(buffer, static_cast<unsigned>(wait), &error);
            if (status == ReceiveStatus::Data) {
                lastByteAt_ = deadline_.elapsed();
                return true;
            }
            if (status != ReceiveStatus::TimedOut) {
                failure_ = ExchangeFailure::Closed;
                error_ = error;
                return false;
            }
            noteSlowAnswer();
        }
    }

    ExchangeFailure failure() const { return failure_; }
    const std::string& error() const { return error_; }

  private:
    void noteSlowAnswer() {
        uint64_t waited = deadline_.elapsed() - sentAt_;
        if (!noted_ && waited >= kSlowAnswerMilliseconds) {
            noted_ = true;
            reportNote("still waiting for the answer to " + waitingFor_ + ", " +
                       std::to_string(waited / 1000) + " s after it was sent (--timeout " +
                       std::to_string(deadline_.seconds()) + " s in all)");
        }
    }

    Connection& connection_;
    const Deadline& deadline_;
    std::string waitingFor_;
    uint64_t sentAt_;
    uint64_t lastByteAt_;
    bool noted_ = false;
    ExchangeFailure failure_ = ExchangeFailure::None;
    std::string error_;
};

}  // namespace

HttpConnection::HttpConnection(Connection& connection, const Deadline& deadline)
    : connection_(&connection), deadline_(deadline) {}

bool HttpConnection::open(const Endpoint& endpoint, std::string* error) {
    connection_->close();
    if (!connection_->open(endpoint, error)) {
        return false;
    }
    // A failed attempt gets no number, so the first connection that opens is 1.
    ++opened_;
    closedByPeer_ = false;
    localPort_ = connection_->localPort();
    // Bytes left from the previous connection must not be taken for the new one's answer.
    pending_.clear();
    return true;
}

Quiet HttpConnection::quiet(std::string* unsolicited) {
    std::string error;
    ReceiveStatus status = ReceiveStatus::TimedOut;
    // Leftover bytes already settle the matter; otherwise a receive with a wait of 0 polls the
    // stream, and TimedOut then means that nothing has come.
    if (pending_.empty()) {
        status = connection_->receive(&pending_, 0, &error);
    }
    if (!pending_.empty()) {
        *unsolicited = printable(pending_, kShownUnsolicited);
        connection_->close();
        return Quiet::Unsolicited;
    }
    if (status == ReceiveStatus::Closed || status == ReceiveStatus::Failed) {
        closedByPeer_ = true;
        connection_->close();
        return Quiet::Closed;
    }
    return Quiet::Yes;
}

ExchangeFailure HttpConnection::exchange(const std::string& request, const std::string& waitingFor,
                                         HttpResponse* response, std::string* error, bool connect) {
    if (!connection_->send(request, error)) {
        *error = "the request could not be sent: " + *error;
        connection_->close();
        return ExchangeFailure::NotSent;
    }
    ConnectionSource source(*connection_, deadline_, waitingFor);
    bool read = readResponse(&source, &pending_, response, error, connect);
    // A body that runs to the close is whole only when the peer closed it, not when a wait
    // ran out.
    if (read && source.failure() == ExchangeFailure::None) {
        if (response->closes) {
            closedByPeer_ = true;
            connection_->close();
        }
        return ExchangeFailure::None;
    }
    connection_->close();
    if (!read && response->failure == ReadFailure::Framing) {
        return ExchangeFailure::Unreadable;
    }
    switch (source.failure()) {
        case ExchangeFailure::Deadline:
            *error = "no whole answer to " + waitingFor + " within --timeout " +
                     std::to_string(deadline_.seconds()) + " s";
            return ExchangeFailure::Deadline;
        case ExchangeFailure::Idle:
            *error = "the server sent nothing for " + std::to_string(kIdleMilliseconds / 1000) +
                     " s while zepcheck waited for the answer to " + waitingFor;
            return ExchangeFailure::Idle;
        default:
            closedByPeer_ = true;
            if (!source.error().empty()) {
                *error = "no complete answer: " + source.error();
            }
            return ExchangeFailure::Closed;
    }
}

#include "zepcheck/net/connection_source.h"

#include "zepcheck/net/limits.h"
#include "zepcheck/text/report.h"

namespace {

unsigned least(uint64_t a, uint64_t b) { return static_cast<unsigned>(a < b ? a : b); }

}  // namespace

ConnectionSource::ConnectionSource(Connection& connection, const Deadline& deadline,
                                   const std::string& waitingFor, const std::string& slowHint)
    : connection_(connection),
      deadline_(deadline),
      waitingFor_(waitingFor),
      slowHint_(slowHint),
      sentAt_(deadline.elapsed()),
      lastByteAt_(sentAt_) {}

bool ConnectionSource::fill(std::string* buffer) {
    for (;;) {
        uint64_t now = deadline_.elapsed();
        if (deadline_.passed()) {
            end_ = SourceEnd::Deadline;
            return false;
        }
        if (now - lastByteAt_ >= kIdleMilliseconds) {
            end_ = SourceEnd::Idle;
            return false;
        }
        uint64_t wait = least(deadline_.remaining(), kIdleMilliseconds - (now - lastByteAt_));
        if (!noted_ && now - sentAt_ < kSlowAnswerMilliseconds) {
            wait = least(wait, kSlowAnswerMilliseconds - (now - sentAt_));
        }
        std::string error;
        size_t before = buffer->size();
        ReceiveStatus status = connection_.receive(buffer, static_cast<unsigned>(wait), &error);
        if (status == ReceiveStatus::Data || status == ReceiveStatus::Partial) {
            // The idle limit counts time without any byte: a TLS record that arrives a byte at
            // a time is slow, not silent.
            lastByteAt_ = deadline_.elapsed();
            arrived_ = true;
            received_ += buffer->size() - before;
        }
        if (status == ReceiveStatus::Data) {
            return true;
        }
        if (status != ReceiveStatus::NothingYet && status != ReceiveStatus::Partial) {
            end_ = SourceEnd::Closed;
            error_ = error;
            gaveUp_ = status == ReceiveStatus::Failed && !connection_.isOpen();
            return false;
        }
        noteSlowAnswer();
    }
}

std::string ConnectionSource::waitText() const {
    std::string came = received_ > 0 ? std::to_string(received_) + " bytes of it came"
                                     : "only part of a TLS record came";
    uint64_t took = deadline_.elapsed() - sentAt_;
    if (end_ == SourceEnd::Deadline) {
        return "no whole answer to " + waitingFor_ + " within --timeout " +
               std::to_string(deadline_.seconds()) + " s" +
               (arrived_ ? ": the server sends too slowly (" + came + " in " +
                               std::to_string(took / 1000) + " s)"
                         : "");
    }
    if (arrived_) {
        return "the server sends too slowly: of the answer to " + waitingFor_ + " " + came +
               ", then nothing for " + std::to_string(kIdleMilliseconds / 1000) + " s";
    }
    return "the server sent nothing for " + std::to_string(kIdleMilliseconds / 1000) +
           " s while zepcheck waited for the answer to " + waitingFor_;
}

void ConnectionSource::noteSlowAnswer() {
    uint64_t waited = deadline_.elapsed() - sentAt_;
    if (!noted_ && waited >= kSlowAnswerMilliseconds) {
        noted_ = true;
        reportNote("still waiting for the answer to " + waitingFor_ + ", " +
                   std::to_string(waited / 1000) + " s after it was sent (--timeout " +
                   std::to_string(deadline_.seconds()) + " s in all)" +
                   (slowHint_.empty() ? "" : "; " + slowHint_));
    }
}

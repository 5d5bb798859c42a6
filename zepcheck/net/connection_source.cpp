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
        ReceiveStatus status = connection_.receive(buffer, static_cast<unsigned>(wait), &error);
        if (status == ReceiveStatus::Data) {
            lastByteAt_ = deadline_.elapsed();
            return true;
        }
        if (status != ReceiveStatus::NothingYet) {
            end_ = SourceEnd::Closed;
            error_ = error;
            return false;
        }
        noteSlowAnswer();
    }
}

std::string ConnectionSource::waitText() const {
    if (end_ == SourceEnd::Deadline) {
        return "no whole answer to " + waitingFor_ + " within --timeout " +
               std::to_string(deadline_.seconds()) + " s";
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

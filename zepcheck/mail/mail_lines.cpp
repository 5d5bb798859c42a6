#include "zepcheck/mail/mail_lines.h"

#include "zepcheck/net/connection_source.h"
#include "zepcheck/net/limits.h"
#include "zepcheck/net/tls_record.h"
#include "zepcheck/text/text.h"

namespace {

// The line's end in pending, or npos; only the first kMailLineLimit bytes are looked at.
size_t lineEnd(const std::string& pending) {
    size_t end = pending.find('\n');
    return end < kMailLineLimit ? end : std::string::npos;
}

// Why the read ended, once the source gave no more bytes.
std::string failureText(const ConnectionSource& source, const std::string& waitingFor) {
    if (source.end() == SourceEnd::Deadline || source.end() == SourceEnd::Idle) {
        return source.waitText();
    }
    return "the server closed the connection before it answered " + waitingFor +
           (source.error().empty() ? "" : ": " + source.error());
}

LineFailure failureOf(SourceEnd end) {
    switch (end) {
        case SourceEnd::Deadline:
            return LineFailure::Deadline;
        case SourceEnd::Idle:
            return LineFailure::Idle;
        default:
            return LineFailure::Closed;
    }
}

}  // namespace

MailLines::MailLines(Connection& connection, const Deadline& deadline)
    : connection_(&connection), deadline_(deadline) {}

bool MailLines::open(const Endpoint& endpoint, std::string* error) {
    connection_->close();
    if (!connection_->open(endpoint, error)) {
        return false;
    }
    ++opened_;
    localPort_ = connection_->localPort();
    pending_.clear();
    return true;
}

bool MailLines::sendLine(const std::string& line, std::string* error) {
    if (connection_->send(line + "\r\n", error)) {
        return true;
    }
    *error = "the line could not be sent: " + *error;
    connection_->close();
    return false;
}

LineFailure MailLines::readLine(const std::string& waitingFor, std::string* line,
                                std::string* error) {
    ConnectionSource source(*connection_, deadline_, waitingFor, slowHint_);
    size_t end = std::string::npos;
    // A line of text never begins as a TLS record does: a port that speaks TLS sent it.
    while (!beginsWithTlsRecord(pending_) && (end = lineEnd(pending_)) == std::string::npos) {
        if (pending_.size() >= kMailLineLimit) {
            *error = "the answer to " + waitingFor + " has a line longer than " +
                     std::to_string(kMailLineLimit / 1024) + " KiB";
            connection_->close();
            return LineFailure::TooLong;
        }
        if (!source.fill(&pending_)) {
            *error = failureText(source, waitingFor);
            connection_->close();
            return failureOf(source.end());
        }
    }
    if (beginsWithTlsRecord(pending_)) {
        *error = "the answer to " + waitingFor + " is a TLS record, not a line of text";
        connection_->close();
        return LineFailure::Tls;
    }
    size_t length = end > 0 && pending_[end - 1] == '\r' ? end - 1 : end;
    *line = pending_.substr(0, length);
    pending_.erase(0, end + 1);
    return LineFailure::None;
}

Waiting MailLines::waiting(MayWait mayWait, std::string* unasked) {
    if (!connection_->isOpen()) {
        return Waiting::Closed;
    }
    // A reply within both caps ends within kMaxMailReplyBytes and two line-end bytes a line:
    // what waits beyond this can only be read by a reply that breaks a cap.
    return lookBeforeSending(*connection_, &pending_, mayWait, kMaxMailReplyBytes + kMailLineLimit,
                             unasked);
}

#include "zepcheck/http/http_exchange.h"

#include "zepcheck/net/connection_source.h"
#include "zepcheck/net/limits.h"

HttpExchange::HttpExchange(Connection& connection, const Deadline& deadline)
    : connection_(&connection), deadline_(deadline) {}

bool HttpExchange::open(const Endpoint& endpoint, std::string* error) {
    connection_->close();
    if (!connection_->open(endpoint, error)) {
        return false;
    }
    ++opened_;
    peerEnded_ = false;
    localPort_ = connection_->localPort();
    pending_.clear();
    return true;
}

Waiting HttpExchange::waiting(std::string* unasked) {
    Waiting found = lookBeforeSending(*connection_, &pending_, nullptr, kMaxHeadBytes, unasked);
    peerEnded_ = peerEnded_ || found == Waiting::Closed;
    return found;
}

ExchangeFailure HttpExchange::exchange(const std::string& request, const std::string& waitingFor,
                                       HttpResponse* response, std::string* error, bool connect) {
    anyByte_ = false;
    if (!connection_->send(request, error)) {
        *error = "the request could not be sent: " + *error;
        connection_->close();
        return ExchangeFailure::NotSent;
    }
    ConnectionSource source(*connection_, deadline_, waitingFor, slowHint_);
    bool read = readResponse(&source, &pending_, response, error, connect);
    anyByte_ = source.anyByte();
    // A body that runs to the close is whole only when the peer ended the stream properly (a
    // TCP close in plain text, close_notify over TLS: RFC 9112 section 9.8), not when a wait
    // ran out or the stream broke.
    bool whole =
        source.end() == SourceEnd::None ||
        (response->bodyToClose && source.end() == SourceEnd::Closed && source.error().empty());
    if (read && whole) {
        if (response->closes) {
            peerEnded_ = true;
            connection_->close();
        }
        return ExchangeFailure::None;
    }
    connection_->close();
    if (!read && response->failure == ReadFailure::Framing) {
        return ExchangeFailure::Unreadable;
    }
    // The whole head came, and a body that only the close can end; the server kept the
    // connection open instead. Its status is no verdict: the answer is not whole.
    if (read && response->bodyToClose &&
        (source.end() == SourceEnd::Idle || source.end() == SourceEnd::Deadline)) {
        std::string waited =
            source.end() == SourceEnd::Idle
                ? "nothing more came for " + std::to_string(kIdleMilliseconds / 1000) + " s"
                : "it was still open when --timeout " + std::to_string(deadline_.seconds()) +
                      " s passed";
        *error = "the answer to " + waitingFor +
                 " has no length (neither a Content-Length nor a chunked body), so only the end "
                 "of the connection ends it, and the server kept the connection open (" +
                 waited +
                 "): the server must close the connection after such an answer, give a "
                 "Content-Length, or chunk the body";
        return ExchangeFailure::NoLength;
    }
    switch (source.end()) {
        case SourceEnd::Deadline:
            *error = source.waitText();
            return ExchangeFailure::Deadline;
        case SourceEnd::Idle:
            *error = source.waitText();
            return ExchangeFailure::Idle;
        default:
            peerEnded_ = !source.gaveUp();
            if (read) {
                *error = "the answer to " + waitingFor +
                         " gives no length, so only a proper end of the connection ends its "
                         "body, and the connection broke instead (" +
                         source.error() +
                         "): the answer may be cut off; a server that sends a Content-Length "
                         "or a chunked body avoids this";
                return ExchangeFailure::CutOff;
            }
            if (!source.error().empty()) {
                *error = "no complete answer: " + source.error();
            }
            return ExchangeFailure::Closed;
    }
}

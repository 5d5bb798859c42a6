#include "zepcheck/net/unasked.h"

#include "zepcheck/text/text.h"

namespace {

// How much of an answer that nobody asked for the report shows.
const size_t kShownUnasked = 200;

size_t allowed(MayWait mayWait, const std::string& pending) {
    return mayWait == nullptr ? 0 : mayWait(pending);
}

// What the report shows of unasked bytes is what arrived with them, up to its length: takes
// what is readable without waiting until pending holds size bytes.
void showMore(Connection& connection, std::string* pending, size_t size) {
    std::string error;
    while (pending->size() < size &&
           connection.receive(pending, 0, &error) == ReceiveStatus::Data) {
    }
}

}  // namespace

Waiting lookBeforeSending(Connection& connection, std::string* pending, MayWait mayWait,
                          size_t lookLimit, std::string* unasked) {
    ReceiveStatus status = ReceiveStatus::NothingYet;
    for (;;) {
        size_t mayStay = allowed(mayWait, *pending);
        if (mayStay < pending->size()) {
            showMore(connection, pending, mayStay + kShownUnasked);
            *unasked = printable(pending->substr(mayStay), kShownUnasked);
            connection.close();
            return Waiting::Unasked;
        }
        if (pending->size() >= lookLimit) {
            return Waiting::Nothing;
        }
        std::string error;
        status = connection.receive(pending, 0, &error);
        if (status != ReceiveStatus::Data) {
            break;
        }
    }
    if (status == ReceiveStatus::Closed || status == ReceiveStatus::Failed) {
        connection.close();
        return Waiting::Closed;
    }
    return Waiting::Nothing;
}

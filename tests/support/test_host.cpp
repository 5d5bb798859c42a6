/*
 * Supplies the replies of service 20 and logs them beside the pointers freed, in call order.
 */
#include "tests/support/test_host.h"

void TestHost::setServiceReply(const char* text) {
    // The flag keeps a null reply apart from an empty text.
    replyNull_ = text == nullptr;
    reply_ = text != nullptr ? text : "";
}

void TestHost::clearRecords() {
    clearDeliveries();
    freed_.clear();
    returned_.clear();
    events_.clear();
}

char* TestHost::deliveryReply() {
    events_.push_back("service20");
    char* reply = replyNull_ ? nullptr : hostTextCopy(reply_);
    returned_.push_back(reply);
    return reply;
}

void TestHost::released(const char* text) {
    freed_.push_back(text);
    events_.push_back("hostFree");
}

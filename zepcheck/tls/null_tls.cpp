#include "zepcheck/tls/null_tls.h"

namespace {

const char kNoTls[] = "this run has no TLS layer to start TLS with";

}  // namespace

bool NullTls::open(const Endpoint&, std::string* error) {
    *error = kNoTls;
    return false;
}

bool NullTls::start(const std::string&, std::string* error) {
    *error = kNoTls;
    return false;
}

bool NullTls::send(const std::string&, std::string* error) {
    *error = kNoTls;
    return false;
}

ReceiveStatus NullTls::receive(std::string*, unsigned, std::string* error) {
    *error = kNoTls;
    return ReceiveStatus::Failed;
}

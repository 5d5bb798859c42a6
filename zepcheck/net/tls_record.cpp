#include "zepcheck/net/tls_record.h"

namespace {

// What a server's first record to a client can be: its handshake, or an alert that refuses one.
bool opensServerFlight(unsigned char byte) {
    return byte == kRecordHandshake || byte == kRecordAlert;
}

}  // namespace

bool isRecordType(unsigned type) {
    return type >= kRecordChangeCipherSpec && type <= kRecordApplicationData;
}

bool beginsWithTlsRecord(const std::string& bytes) {
    return bytes.size() >= kTlsRecordStart && mayBeTlsRecord(bytes);
}

bool mayBeTlsRecord(const std::string& bytes) {
    const unsigned char* start = reinterpret_cast<const unsigned char*>(bytes.data());
    return !bytes.empty() && opensServerFlight(start[0]) &&
           (bytes.size() < 2 || start[1] == 0x03) && (bytes.size() < 3 || (start[2] & 0xf0) == 0);
}

#include "zepcheck/net/tls_record.h"

namespace {

bool isRecordType(unsigned char byte) { return byte == kRecordHandshake || byte == kRecordAlert; }

}  // namespace

bool beginsWithTlsRecord(const std::string& bytes) {
    return bytes.size() >= kTlsRecordStart && mayBeTlsRecord(bytes);
}

bool mayBeTlsRecord(const std::string& bytes) {
    const unsigned char* start = reinterpret_cast<const unsigned char*>(bytes.data());
    return !bytes.empty() && isRecordType(start[0]) && (bytes.size() < 2 || start[1] == 0x03) &&
           (bytes.size() < 3 || (start[2] & 0xf0) == 0);
}

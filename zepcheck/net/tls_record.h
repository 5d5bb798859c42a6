// A peer that speaks TLS where plain text was expected: its bytes begin with a TLS record.
#pragma once

#include <stddef.h>

#include <string>

// TLS record content types (RFC 5246 section 6.2.1).
const unsigned kRecordChangeCipherSpec = 20;
const unsigned kRecordAlert = 21;
const unsigned kRecordHandshake = 22;
const unsigned kRecordApplicationData = 23;

// Whether type is one of the four record content types above.
bool isRecordType(unsigned type);

// The bytes needed to tell a TLS record's start: its type and its protocol version.
const size_t kTlsRecordStart = 3;

// Whether bytes begin as a TLS record does (RFC 8446 section 5.1): a handshake (0x16) or an
// alert (0x15), then the version's major byte 0x03 and a minor byte from 0x00 to 0x0f. No
// text line of HTTP or of a mail server begins with those bytes.
bool beginsWithTlsRecord(const std::string& bytes);

// Whether bytes, as far as they go, may still be the start of a TLS record.
bool mayBeTlsRecord(const std::string& bytes);

// The server's side of a TLS handshake as zepcheck reads it before Schannel does: each flight
// whole, split at every byte and in pieces of every small size, with a message split across
// records; plain text and bytes that are not TLS; alerts, cut across pieces and records; and
// TLS 1.3, whose request for a client certificate is encrypted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zepcheck/net/limits.h"
#include "zepcheck/tls/server_flight.h"

namespace {

// Builds TLS records and handshake messages by hand, feeds them to readServerFlight() in different
// cuts and checks the state it has gathered. record() wraps a body in the five-byte record header
// and message() puts a handshake header before one, so flights are made by nesting the two. One
// table of rows goes through each way of cutting, with a fresh ServerFlight every time, because
// the result must depend on the bytes and not on how they arrived. The later tests turn that state
// into words and check when the handshake has to stop.
std::string record(unsigned type, const std::string& body, unsigned minor = 3) {
    std::string out;
    out += static_cast<char>(type);
    out += '\x03';
    out += static_cast<char>(minor);
    out += static_cast<char>(body.size() >> 8);
    out += static_cast<char>(body.size() & 0xff);
    return out + body;
}

// Puts a one-byte type and a three-byte length, high byte first, before the body: 1500 bytes give
// 00 05 dc. A message may span several records, so its length says nothing about where a record
// ends.
std::string message(unsigned type, const std::string& body) {
    std::string out;
    out += static_cast<char>(type);
    out += static_cast<char>(body.size() >> 16);
    out += static_cast<char>((body.size() >> 8) & 0xff);
    out += static_cast<char>(body.size() & 0xff);
    return out + body;
}

// Bodies whose contents do not matter here, some with bytes that look like message types.
const std::string kServerHello = message(2, std::string(70, '\x0d'));
// The filler 0x0d is 13, the type of CertificateRequest. A reader that searched for that byte
// instead of stepping over each message by its length would report a request in kPlainFlight.
const std::string kCertificate = message(11, std::string(1500, '\x0d'));
const std::string kKeyExchange = message(12, std::string(300, '\x0d'));
// The explicit length of 10 keeps the zero bytes, at which a plain literal would end.
const std::string kCertificateRequest =
    message(13, std::string("\x01\x01\x00\x04\x04\x01\x05\x01\x00\x00", 10));
// Length 0: the message is complete as soon as its four header bytes are.
const std::string kHelloDone = message(14, "");
const std::string kChangeCipherSpec = record(20, "\x01");

const std::string kAskingFlight =
    record(22, kServerHello + kCertificate + kKeyExchange + kCertificateRequest + kHelloDone);
const std::string kPlainFlight =
    record(22, kServerHello + kCertificate + kKeyExchange + kHelloDone);
// The request in the second of two records, its header split between them.
const std::string kRequestAcrossRecords =
    record(22, kServerHello + kCertificate + kCertificateRequest.substr(0, 2)) +
    record(22, kCertificateRequest.substr(2) + kHelloDone);
// TLS 1.3: ServerHello, ChangeCipherSpec for middleboxes, then encrypted records that hold
// EncryptedExtensions, CertificateRequest, Certificate... (RFC 8446 section 5).
const std::string kTls13Flight = record(22, kServerHello) + kChangeCipherSpec +
                                 record(23, kCertificateRequest + std::string(400, '\x0d')) +
                                 record(22, kCertificateRequest);
// One alert after the record header: level 2, fatal, and description 0x46, which is 70.
const std::string kProtocolVersionAlert("\x15\x03\x03\x00\x02\x02\x46", 7);

// One server's bytes and the state the reader must reach from them. An alert of -1 means that no
// fatal alert came; warnings leave it so.
struct Row {
    const char* name;
    std::string bytes;
    bool requested;
    bool plainText;
    bool notTls;
    bool encrypted;
    int alert;
};

// Objects in one file are initialised in the order they stand, so this table has to follow the
// flights that it copies.
const Row kRows[] = {
    {"a TLS 1.2 flight that asks for a client certificate", kAskingFlight, true, false, false,
     false, -1},
    {"a TLS 1.2 flight that does not ask", kPlainFlight, false, false, false, false, -1},
    {"the request's header split across two records", kRequestAcrossRecords, true, false, false,
     false, -1},
    {"a request after ChangeCipherSpec is not seen",
     record(22, kServerHello) + kChangeCipherSpec + record(22, kCertificateRequest), false, false,
     false, true, -1},
    {"TLS 1.3: the request is encrypted", kTls13Flight, false, false, false, true, -1},
    {"alert 70, protocol_version", kProtocolVersionAlert, false, false, false, false, 70},
    {"a warning alert goes on", record(21, "\x01\x70") + kAskingFlight, true, false, false, false,
     -1},
    {"an IMAP greeting", "* OK IMAP4rev1 ready\r\n", false, true, false, false, -1},
    {"an HTTP answer", "HTTP/1.1 400 Bad Request\r\n\r\n", false, true, false, false, -1},
    {"a record type byte, then garbage", std::string("\x16\x09\x09garbage", 10), false, false, true,
     false, -1},
    {"a record longer than TLS allows", std::string("\x16\x03\x03\xff\xff", 5), false, false, true,
     false, -1},
    // The header is judged on its own bytes, version included.
    {"an empty handshake record", std::string("\x16\x03\x03\x00\x00", 5), false, false, false,
     false, -1},
    {"a record of version 3.5", std::string("\x16\x03\x05\x00\x00", 5), false, false, true, false,
     -1},
    {"a record of version 2.3", std::string("\x16\x02\x03\x00\x00", 5), false, false, true, false,
     -1},
    // An alert record holds a stream of two-byte alerts, each judged.
    {"a close_notify warning, then handshake_failure, in one record",
     std::string("\x15\x03\x03\x00\x04\x01\x00\x02\x28", 9), false, false, false, false, 40},
    {"two records of warnings only",
     std::string("\x15\x03\x03\x00\x04\x01\x02\x01\x02\x15\x03\x03\x00\x02\x01\x28", 16), false,
     false, false, false, -1},
    {"a fatal alert cut across two records", record(21, "\x02") + record(21, "\x28"), false, false,
     false, false, 40},
    {"a warning cut across records, then a fatal alert",
     record(21, "\x01") + record(21, std::string("\x28\x02\x46", 3)), false, false, false, false,
     70},
    {"a warning cut across records, a handshake between them",
     record(21, "\x01") + kAskingFlight + record(21, "\x28"), true, false, false, false, -1},
    {"the first of two fatal alerts counts", record(21, std::string("\x02\x28\x02\x46", 4)), false,
     false, false, false, 40},
};

void expectRow(const Row& row, const ServerFlight& flight, const std::string& how) {
    SCOPED_TRACE(std::string(row.name) + ", " + how);
    EXPECT_EQ(flight.certificateRequested, row.requested);
    EXPECT_EQ(flight.plainText, row.plainText);
    EXPECT_EQ(flight.notTls, row.notTls);
    EXPECT_EQ(flight.encrypted, row.encrypted);
    EXPECT_EQ(flight.alert, row.alert);
    // Bytes still count after the reader has reached its verdict, so the total is the row's size
    // however it was cut.
    EXPECT_EQ(flight.received, row.bytes.size());
    // Plain text, bytes that are not TLS and a fatal alert end the flight; a certificate request
    // or encrypted records do not.
    EXPECT_EQ(flightEnded(flight), row.plainText || row.notTls || row.alert >= 0);
    // Only headers are kept between pieces, never a record or a message.
    EXPECT_LT(flight.recordHeader.size(), 5u);
    EXPECT_LT(flight.messageHeader.size(), 4u);
    EXPECT_LE(flight.alertBytes.size(), 1u);
}

TEST(ServerFlight, ReadWhole) {
    for (const Row& row : kRows) {
        ServerFlight flight;
        readServerFlight(&flight, row.bytes);
        expectRow(row, flight, "whole");
    }
}

// Both parts hold at least one byte, and every split starts from an empty ServerFlight, so each
// header, message and alert is cut at each of its inner bytes once.
TEST(ServerFlight, ReadSplitInTwoAtEveryByte) {
    for (const Row& row : kRows) {
        for (size_t at = 1; at < row.bytes.size(); ++at) {
            ServerFlight flight;
            readServerFlight(&flight, row.bytes.substr(0, at));
            readServerFlight(&flight, row.bytes.substr(at));
            expectRow(row, flight, "split at " + std::to_string(at));
        }
    }
}

// No piece here holds a whole header, so each one has to be put together from what the reader
// kept.
TEST(ServerFlight, ReadOneByteAtATime) {
    for (const Row& row : kRows) {
        ServerFlight flight;
        for (char c : row.bytes) {
            readServerFlight(&flight, std::string(1, c));
        }
        expectRow(row, flight, "a byte at a time");
    }
}

// Pieces of one size, the last shorter, for every size up to a record header and a half; and
// the splits at which a reader that judged an alert record by its first two bytes went wrong.
TEST(ServerFlight, ReadInPiecesOfEverySize) {
    for (const Row& row : kRows) {
        for (size_t size = 2; size <= 9; ++size) {
            ServerFlight flight;
            for (size_t at = 0; at < row.bytes.size(); at += size) {
                // substr() stops at the end of the string: 9 bytes in pieces of 7 give 7 and 2.
                readServerFlight(&flight, row.bytes.substr(at, size));
            }
            expectRow(row, flight, "in pieces of " + std::to_string(size));
        }
    }
}

// In the second case the first piece ends between the two bytes of a warning. The 02 that opens
// the next piece is that warning's description; taken for a level, it would pass for a fatal
// alert.
TEST(ServerFlight, AlertsReadTheSameInTheSplitsThatOnceChangedThem) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        int alert;
    };
    const Case cases[] = {
        {"a warning, then handshake_failure, in pieces of 7 and 2",
         {std::string("\x15\x03\x03\x00\x04\x01\x00", 7), std::string("\x02\x28", 2)},
         40},
        {"two records of warnings only, in pieces of 8 and 8",
         {std::string("\x15\x03\x03\x00\x04\x01\x02\x01", 8),
          std::string("\x02\x15\x03\x03\x00\x02\x01\x28", 8)},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerFlight flight;
        // Starts true so that the check below proves flightObjection() sets it, also when it has
        // no objection.
        bool plainText = true;
        for (const std::string& piece : c.pieces) {
            readServerFlight(&flight, piece);
        }
        EXPECT_EQ(flight.alert, c.alert);
        EXPECT_EQ(flightEnded(flight), c.alert >= 0);
        EXPECT_EQ(flightObjection(flight, "h", &plainText).empty(), c.alert < 0);
        EXPECT_FALSE(plainText);
    }
}

// Alert 70 comes with advice on TLS versions, alert 40 with its name and number only, and bytes
// that are not TLS are quoted.
TEST(ServerFlight, ReasonsInWords) {
    ServerFlight version;
    readServerFlight(&version, kProtocolVersionAlert);
    EXPECT_EQ(flightReason(version, "mail.example.test"),
              "mail.example.test refused the TLS versions that this machine offers (alert "
              "protocol_version (70)): the two share no TLS version; make the server offer TLS "
              "1.2, or enable the server's TLS version on this machine");
    ServerFlight failure;
    readServerFlight(&failure, record(21, "\x02\x28"));
    EXPECT_EQ(flightReason(failure, "h"),
              "h refused the TLS handshake with the alert handshake_failure (40)");
    ServerFlight garbage;
    // The ESC byte has to come out as the four characters \x1b, since a raw one would let the
    // server's bytes steer the terminal.
    readServerFlight(&garbage, std::string("\x16\x09\x09\x1b[2J", 7));
    EXPECT_EQ(
        flightReason(garbage, "h"),
        "what h sent is not TLS (it starts \"\\x16\\x09\\x09\\x1b[2J\"): is this a TLS port?");
    // A number without a known name is shown as the number itself.
    EXPECT_EQ(alertName(199), "alert 199");
}

// A certificate message that never ends, in records of the largest size TLS allows, sent in
// small pieces: the handshake ends once its bytes pass the cap, not by the count of pieces.
TEST(ServerFlight, AHandshakeThatNeverEndsIsRefusedPastItsByteCap) {
    ServerFlight flight;
    bool plainText = true;
    // The second record opens a certificate message of length 0xffffff, nearly 16 MiB, so the 1
    // MiB cap is reached long before the message could be complete.
    readServerFlight(&flight,
                     record(22, kServerHello) + record(22, std::string("\x0b\xff\xff\xff", 4)));
    size_t pieces = 0;
    // A record of 16384 bytes and its header make 1025 pieces, and 64 such records pass 1 MiB,
    // after about 65600 pieces. The bound of 100000 is there to end the loop if the cap does not.
    while (flightObjection(flight, "h", &plainText).empty() && pieces < 100000) {
        std::string body = record(22, std::string(0x4000, '\x0d'));
        for (size_t at = 0; at < body.size(); at += 16) {
            readServerFlight(&flight, body.substr(at, 16));
            ++pieces;
        }
    }
    EXPECT_FALSE(plainText);
    EXPECT_GT(flight.received, kMaxHandshakeBytes);
    // The objection is asked for between records only, so the total can pass the cap by up to one
    // record, 0x4000 + 5 bytes; the 16 leaves room for one more piece.
    EXPECT_LT(flight.received, kMaxHandshakeBytes + 0x4000 + 5 + 16);
    EXPECT_EQ(flightObjection(flight, "h", &plainText),
              "the server's TLS handshake runs past 1 MiB: it is not TLS");
}

// For plain text the objection leaves out the host and quotes the first line only, so the "more"
// after the greeting does not appear.
TEST(ServerFlight, ObjectionsEndTheHandshakeAtOnce) {
    struct Case {
        const char* name;
        std::string bytes;
        bool plainText;
        const char* objection;  // empty: the handshake goes on
    };
    const Case cases[] = {
        {"a flight that asks for a client certificate", kAskingFlight, false, ""},
        {"an IMAP greeting", "* OK IMAP4rev1 ready\r\nmore", true,
         "it sent \"* OK IMAP4rev1 ready\""},
        {"an ESC in plain text", "\x1b[2J hello", true, "it sent \"\\x1b[2J hello\""},
        {"alert 70", kProtocolVersionAlert, false,
         "h refused the TLS versions that this machine offers (alert protocol_version (70)): the "
         "two share no TLS version; make the server offer TLS 1.2, or enable the server's TLS "
         "version on this machine"},
        {"a record longer than TLS allows", std::string("\x16\x03\x03\xff\xff", 5), false,
         "what h sent is not TLS (it starts \"\\x16\\x03\\x03\\xff\\xff\"): is this a TLS "
         "port?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerFlight flight;
        readServerFlight(&flight, c.bytes);
        // Starts as the opposite of the expected value, so a call that left it untouched would
        // fail.
        bool plainText = !c.plainText;
        EXPECT_EQ(flightObjection(flight, "h", &plainText), c.objection);
        EXPECT_EQ(plainText, c.plainText);
    }
}

// An empty buffer gives 0, which cannot be mistaken for the types 21 and 23 checked below.
TEST(ServerFlight, RecordTypeOfTheNextRecord) {
    EXPECT_EQ(recordTypeOf(""), 0u);
    EXPECT_EQ(recordTypeOf(record(21, "xx")), kRecordAlert);
    EXPECT_EQ(recordTypeOf(record(23, "xx")), kRecordApplicationData);
}

}  // namespace

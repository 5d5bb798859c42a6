// The TLS records after the handshake, over the portable record layer with scripted records:
// a record sent ahead in pieces is seen by the look before a send, bytes without data are
// bytes, and a renegotiation leaves a certificate standing only by its bytes or a new check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zepcheck/scripted_records.h"
#include "tests/zepcheck/scripted_server.h"
#include "zepcheck/net/connection_source.h"
#include "zepcheck/net/limits.h"
#include "zepcheck/net/unasked.h"

namespace {

const std::string kAhead = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nsent ahead";
const std::string kAnswer = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";

struct Peer {
    explicit Peer(std::vector<Turn> turns) : server(clock, turns), tls(server, deadline) {
        std::string error;
        EXPECT_TRUE(tls.open({"127.0.0.1", 443}, &error)) << error;
        EXPECT_TRUE(tls.send("request", &error));
    }
    ManualClock clock;
    Deadline deadline{clock, 60};
    ScriptedServer server;
    ScriptedRecords tls;
};

// Where a record sent ahead is cut: in its header, just after it, inside its content.
const size_t kCuts[] = {1, 3, 4, 5, 6, 10, 40};

TEST(RecordLayerTest, ALookBeforeASendReadsARecordThatHasBegunToItsEnd) {
    for (size_t cut : kCuts) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        std::string ahead = dataRecord(kAhead);
        ASSERT_LT(cut, ahead.size());
        // The answer asked for, then the start of one that nobody asked for; its rest a second
        // later, in two pieces.
        Turn turn = {dataRecord(kAnswer) + ahead.substr(0, cut)};
        turn.later = {ahead.substr(cut, 2), ahead.substr(cut + 2)};
        Peer peer({turn});
        std::string pending;
        std::string error;
        ASSERT_EQ(peer.tls.receive(&pending, 1000, &error), ReceiveStatus::Data) << error;
        ASSERT_EQ(pending, kAnswer);
        pending.clear();
        std::string unasked;
        EXPECT_EQ(lookBeforeSending(peer.tls, &pending, nullptr, kMaxHeadBytes, &unasked),
                  Waiting::Unasked);
        EXPECT_EQ(unasked.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_FALSE(peer.tls.isOpen());
    }
}

TEST(RecordLayerTest, RecordsWithoutDataNeverCountAsAnAnswer) {
    for (size_t cut : kCuts) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        // A session ticket (or a key update): a record without data, sent at any time.
        std::string ticket = tlsRecord(kRecordHandshake, std::string(60, 't'));
        Turn turn = {dataRecord(kAnswer) + ticket.substr(0, cut)};
        turn.later = {ticket.substr(cut)};
        Peer peer({turn});
        std::string pending;
        std::string error;
        ASSERT_EQ(peer.tls.receive(&pending, 1000, &error), ReceiveStatus::Data) << error;
        pending.clear();
        std::string unasked;
        EXPECT_EQ(lookBeforeSending(peer.tls, &pending, nullptr, kMaxHeadBytes, &unasked),
                  Waiting::Nothing);
        EXPECT_EQ(pending, "");
        EXPECT_TRUE(peer.tls.isOpen());
    }
}

TEST(RecordLayerTest, ARecordBegunAndNeverFinishedEndsTheLookAtTheIdleLimit) {
    Turn turn = {dataRecord(kAnswer) + dataRecord(kAhead).substr(0, 10)};
    Peer peer({turn});
    std::string pending;
    std::string error;
    ASSERT_EQ(peer.tls.receive(&pending, 1000, &error), ReceiveStatus::Data);
    pending.clear();
    uint64_t before = peer.clock.now;
    std::string unasked;
    EXPECT_EQ(lookBeforeSending(peer.tls, &pending, nullptr, kMaxHeadBytes, &unasked),
              Waiting::Closed);
    EXPECT_EQ(peer.clock.now - before, kIdleMilliseconds);
    EXPECT_FALSE(peer.tls.isOpen());
}

// A record that comes a byte a second takes longer than the idle limit, yet the server was
// never silent: the wait for the answer goes on to the record's end.
TEST(RecordLayerTest, ARecordThatComesSlowlyIsNotSilence) {
    Turn turn = {dataRecord(std::string(40, 'x')), false, true};
    Peer peer({turn});
    ConnectionSource source(peer.tls, peer.deadline, "GET /");
    std::string buffer;
    EXPECT_TRUE(source.fill(&buffer));
    EXPECT_EQ(buffer, std::string(40, 'x'));
    EXPECT_EQ(source.end(), SourceEnd::None);

    // Slower than the deadline: the words say that the server sends too slowly.
    Turn slower = {dataRecord(std::string(100, 'x')), false, true};
    Peer late({slower});
    ConnectionSource wait(late.tls, late.deadline, "GET /");
    EXPECT_FALSE(wait.fill(&buffer));
    EXPECT_EQ(wait.end(), SourceEnd::Deadline);
    EXPECT_EQ(wait.waitText(),
              "no whole answer to GET / within --timeout 60 s: the server sends too slowly (only "
              "part of a TLS record came in 60 s)");
}

TEST(RecordLayerTest, ARenegotiationLeavesTheCertificateStandingOnlyByItsBytesOrANewCheck) {
    struct Case {
        const char* name;
        std::string renegotiated;  // the certificate after it; empty: the same
        bool refused;
        std::string fails;  // the renegotiation's own failure
        std::vector<std::string> judged;
        std::string error;  // empty: the data after it is read
    };
    const Case cases[] = {
        {"the same certificate", "", false, "", {"first"}, ""},
        {"another certificate, accepted", "second", false, "", {"first", "second"}, ""},
        {"another certificate, refused",
         "second",
         true,
         "",
         {"first", "second"},
         "the server turned to another certificate in a TLS renegotiation, and it is refused: "
         "the certificate \"second\" is refused"},
        {"a renegotiation that cannot begin",
         "",
         false,
         "the server asked for a new TLS handshake",
         {"first"},
         "the server's TLS renegotiation failed: the server asked for a new TLS handshake"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Turn turn = {tlsRecord(kRecordHandshake, kRenegotiate) + dataRecord(kAhead)};
        Peer peer({turn});
        peer.tls.renegotiatedCertificate = c.renegotiated;
        peer.tls.renegotiationFails = c.fails;
        if (c.refused) {
            peer.tls.refused.insert(c.renegotiated);
        }
        std::string pending;
        std::string error;
        ReceiveStatus status = peer.tls.receive(&pending, 1000, &error);
        EXPECT_EQ(peer.tls.judged, c.judged);
        if (c.error.empty()) {
            EXPECT_EQ(status, ReceiveStatus::Data) << error;
            EXPECT_EQ(pending, kAhead);
        } else {
            EXPECT_EQ(status, ReceiveStatus::Failed);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(pending, "");  // nothing after the renegotiation is handed out
            EXPECT_FALSE(peer.tls.isOpen());
        }
    }
}

}  // namespace

// The rounds of a TLS handshake over a scripted package: a package that takes none of the
// server's bytes is stuck after 8 rounds in a row, a handshake in pieces of any size goes on
// as long as each round makes progress, and a renegotiation that the package cannot begin
// ends at once.
#include "zepcheck/tls/handshake_rounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the scripted package does in one round: its result, how many of the buffered bytes it
// takes, whether it sends a token.
struct Step {
    HandshakeRound result;
    size_t takes;
    bool token;
};

// Plays its steps in turn, the last one over and over; each read adds readSize bytes, or
// fails once the reads allowed are used.
class ScriptedPackage : public HandshakeRounds {
  public:
    ScriptedPackage(std::vector<Step> steps, size_t buffered, size_t readSize = 1,
                    int readsAllowed = 1000)
        : steps_(steps), buffered_(buffered), readSize_(readSize), readsLeft_(readsAllowed) {}

    HandshakeRound round(bool* tokenSent, std::string* error) override {
        const Step& step = steps_[rounds < steps_.size() ? rounds : steps_.size() - 1];
        ++rounds;
        EXPECT_LE(step.takes, buffered_) << "round " << rounds;
        buffered_ -= step.takes < buffered_ ? step.takes : buffered_;
        *tokenSent = step.token;
        if (step.result == HandshakeRound::Failed) {
            *error = "the package failed";
        }
        return step.result;
    }
    bool readMore(std::string* error) override {
        ++reads;
        if (readsLeft_-- <= 0) {
            *error = "the server sent nothing for 30 s during the TLS handshake";
            return false;
        }
        buffered_ += readSize_;
        return true;
    }
    size_t buffered() const override { return buffered_; }

    size_t rounds = 0;
    int reads = 0;

  private:
    std::vector<Step> steps_;
    size_t buffered_;
    size_t readSize_;
    int readsLeft_;
};

std::vector<Step> repeated(Step step, size_t count, std::vector<Step> then) {
    std::vector<Step> steps(count, step);
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

const Step kDone = {HandshakeRound::Done, 0, false};
const Step kWants = {HandshakeRound::WantsBytes, 0, false};
const Step kStuck = {HandshakeRound::Continue, 0, false};  // bytes left, none used
const Step kNoCertificate = {HandshakeRound::NoCertificate, 0, false};
const Step kTakesOne = {HandshakeRound::Continue, 1, true};

const char kStalled[] =
    "the TLS handshake with 127.0.0.1 made no progress for 8 rounds: the TLS package took none "
    "of the server's bytes";

TEST(HandshakeRoundsTest, OnlyRoundsInARowWithoutProgressEndTheHandshake) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t buffered;  // the server's bytes already there
        size_t readSize;
        HandshakeEnd end;
        size_t rounds;
        int reads;
    };
    const Case cases[] = {
        // Bytes left over that the package never uses: nothing to read, nothing taken.
        {"a package that uses none of its bytes", {kStuck}, 10, 1, HandshakeEnd::Stalled, 8, 0},
        {"7 rounds without progress, then done", repeated(kStuck, 7, {kDone}), 10, 1,
         HandshakeEnd::Done, 8, 0},
        // A round that takes a byte starts the count again.
        {"7 stuck, one that takes a byte, 7 stuck, done",
         repeated(kStuck, 7, repeated(kTakesOne, 1, repeated(kStuck, 7, {kDone}))), 10, 1,
         HandshakeEnd::Done, 16, 0},
        {"7 stuck, one that takes a byte, 8 stuck",
         repeated(kStuck, 7, repeated(kTakesOne, 1, {kStuck})), 10, 1, HandshakeEnd::Stalled, 16,
         0},
        // A handshake that comes a byte at a time: every round reads one, so it goes on.
        {"300 rounds that each want a byte more", repeated(kWants, 300, {kDone}), 0, 1,
         HandshakeEnd::Done, 301, 300},
        // The server asked for a client certificate: the same bytes again, no read, and
        // rounds that make no progress so count.
        {"a client certificate asked for, then done", repeated(kNoCertificate, 1, {kDone}), 10, 1,
         HandshakeEnd::Done, 2, 0},
        {"a client certificate asked for over and over",
         {kNoCertificate},
         10,
         1,
         HandshakeEnd::Stalled,
         8,
         0},
        {"a client certificate asked for, no bytes left",
         {kNoCertificate, kDone},
         0,
         1,
         HandshakeEnd::Done,
         2,
         0},
        // The package used all it had: more is read, though it did not ask.
        {"a round that uses every byte", {kTakesOne, kDone}, 1, 4, HandshakeEnd::Done, 2, 1},
        // Each round uses the one byte there and one more is read: the buffer's size stays,
        // yet every round made progress.
        {"rounds that each use the byte there, then read one", repeated(kTakesOne, 8, {kDone}), 1,
         1, HandshakeEnd::Done, 9, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPackage package(c.steps, c.buffered, c.readSize);
        std::string error;
        EXPECT_EQ(runHandshakeRounds(package, "127.0.0.1", false, &error), c.end) << error;
        EXPECT_EQ(package.rounds, c.rounds);
        EXPECT_EQ(package.reads, c.reads);
        EXPECT_EQ(error, c.end == HandshakeEnd::Stalled ? kStalled : "");
    }
}

TEST(HandshakeRoundsTest, AFailedRoundOrReadEndsTheHandshakeWithItsReason) {
    ScriptedPackage failing({kWants, {HandshakeRound::Failed, 0, true}}, 0);
    std::string error;
    EXPECT_EQ(runHandshakeRounds(failing, "127.0.0.1", false, &error), HandshakeEnd::Failed);
    EXPECT_EQ(error, "the package failed");
    EXPECT_EQ(failing.rounds, 2u);

    ScriptedPackage silent({kWants}, 0, 1, 3);
    error.clear();
    EXPECT_EQ(runHandshakeRounds(silent, "127.0.0.1", false, &error), HandshakeEnd::Failed);
    EXPECT_EQ(error, "the server sent nothing for 30 s during the TLS handshake");
    EXPECT_EQ(silent.reads, 4);
}

TEST(HandshakeRoundsTest, ARenegotiationThatThePackageCannotBeginEndsAtOnce) {
    struct Case {
        const char* name;
        bool renegotiating;
        std::vector<Step> steps;
        size_t buffered;
        HandshakeEnd end;
        size_t rounds;
    };
    const Case cases[] = {
        // Wine's Schannel: it wants more bytes, sends no hello, and the server waits for one.
        {"no hello, nothing left over",
         true,
         {kWants, kDone},
         0,
         HandshakeEnd::RenegotiationNotBegun,
         1},
        // A package that sends its hello: the server's answer is read.
        {"a hello sent",
         true,
         {{HandshakeRound::WantsBytes, 0, true}, kDone},
         0,
         HandshakeEnd::Done,
         2},
        // The server's handshake bytes came with the request: the package has more to read.
        {"bytes left over", true, {kWants, kDone}, 3, HandshakeEnd::Done, 2},
        // The first handshake: the server's first flight is on the way.
        {"the first handshake", false, {kWants, kDone}, 0, HandshakeEnd::Done, 2},
        // Only the first round tells: a later one that wants bytes is read for.
        {"a client certificate asked for, then a round that wants bytes",
         true,
         {kNoCertificate, kWants, kDone},
         0,
         HandshakeEnd::Done,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPackage package(c.steps, c.buffered);
        std::string error;
        EXPECT_EQ(runHandshakeRounds(package, "127.0.0.1", c.renegotiating, &error), c.end)
            << error;
        EXPECT_EQ(package.rounds, c.rounds);
        if (c.end == HandshakeEnd::RenegotiationNotBegun) {
            EXPECT_EQ(package.reads, 0);
            EXPECT_EQ(error.find("the server asked for a new TLS handshake (a renegotiation), "
                                 "and this machine's TLS package sent no hello to begin it"),
                      0u);
            EXPECT_NE(error.find("a server's renegotiation cannot be followed here"),
                      std::string::npos);
        }
    }
}

}  // namespace

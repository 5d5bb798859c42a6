// Some hosts pass a null entry for an empty argument. Every command reads such an entry as
// the empty text; a name is handed back to the host as it came, null included.
#include <stdint.h>

#include <vector>

#include "tests/support/fixtures.h"

namespace {

class NullArgumentsTest : public HostTest {
  protected:
    // Goes through runRaw so that null entries reach the handler as they are. The count is the
    // size of the vector, so {} runs the command with a count of 0.
    CommandOutcome run(const char* command, std::vector<const char*> args) {
        return host.runRaw(command, args.data(), static_cast<int32_t>(args.size()));
    }
    // The heap count is read after the base teardown, so a block released there is not taken for a
    // leak.
    void TearDown() override {
        HostTest::TearDown();
        EXPECT_EQ(standinHeapStats().live, 0);
    }
};

TEST_F(NullArgumentsTest, InitTakesANullTextAsAnEmptyOne) {
    run("ZEPAUTH_INIT", {"alice", nullptr, nullptr});
    std::vector<FakeCall> acquired = package.callsOf("AcquireCredentialsHandleA");
    ASSERT_EQ(acquired.size(), 1u);
    EXPECT_TRUE(acquired[0].identityGiven) << "still the explicit identity, not the logged-on user";
    EXPECT_EQ(acquired[0].user, "alice");
    EXPECT_EQ(acquired[0].password, "");
    EXPECT_EQ(acquired[0].domain, "");
    EXPECT_FALSE(acquired[0].passwordPointerNull);
    EXPECT_FALSE(acquired[0].domainPointerNull);
}

TEST_F(NullArgumentsTest, ANullChallengeIsAnEmptyOne) {
    // An init without arguments is enough here: the token commands need a context, whoever its
    // user is.
    run("ZEPAUTH_INIT", {});
    run("ZEPAUTH_FIRSTTOKEN", {nullptr});
    run("ZEPAUTH_SECONDTOKEN", {nullptr, nullptr, "answer"});
    ASSERT_EQ(host.deliveries().size(), 2u);
    EXPECT_EQ(host.deliveries()[0].namePointer, nullptr) << "the name goes back unchanged";
    EXPECT_EQ(host.deliveries()[1].name, "answer");
    std::vector<FakeCall> steps = package.callsOf("InitializeSecurityContextA");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(steps[1].input.empty()) << "no bytes decoded from nothing";

    host.clearDeliveries();
    // With one argument this command makes a first token, with five it answers a challenge, here a
    // null one. The package has then been stepped three times in all: twice by the staged commands
    // and once by this first call.
    run("ZEPAUTH_NTLMAUTH", {"token"});
    run("ZEPAUTH_NTLMAUTH", {"token", nullptr, nullptr, nullptr, nullptr});
    ASSERT_EQ(host.deliveries().size(), 2u);
    EXPECT_NE(host.deliveries()[0].value, "");
    EXPECT_EQ(host.deliveries()[1].value, "") << "an empty challenge is refused";
    EXPECT_EQ(package.count("InitializeSecurityContextA"), 3u) << "and never reaches the package";
}

}  // namespace

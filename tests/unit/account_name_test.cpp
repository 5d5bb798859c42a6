/*
 * Checks how an account name is split into domain and user, when the computer name stands in for a
 * missing domain, and how long a name the working copy takes. Each text is first copied into a
 * writable array, because the split ends the domain inside the caller's text. The fixture's reset
 * matters here: the computer name and the count of its queries outlast a single call.
 */
#include <string.h>

#include <string>

#include "engine/account_name.h"
#include "tests/support/fixtures.h"
#include "tests/support/status_names.h"

namespace {

using AccountNameTest = StandinTest;

// An empty domain differs from a null one: "\\alice" names the empty domain and must not fall back
// to the computer name.
struct SplitCase {
    const char* text;
    const char* domain;  // null: the computer name
    const char* user;
};

TEST_F(AccountNameTest, SplitsAtTheFirstSeparatorOrTakesTheComputerName) {
    standinSetComputerName("WORKSTATION7");
    const SplitCase cases[] = {
        {"CORP\\alice", "CORP", "alice"},
        {"CORP/alice", "CORP", "alice"},
        {"\\alice", "", "alice"},
        {"/alice", "", "alice"},
        {"CORP/al\\ice", "CORP", "al\\ice"},
        {"CORP\\al/ice", "CORP", "al/ice"},
        {"CORP\\al\\\\ice", "CORP", "al\\\\ice"},
        {"alice", nullptr, "alice"},
        {"", nullptr, ""},
    };
    for (const SplitCase& split : cases) {
        char text[64];
        strcpy(text, split.text);
        char* user = nullptr;
        char* domain = nullptr;
        ASSERT_EQ(splitAccountName(text, &user, &domain), 1) << split.text;
        ASSERT_NE(user, nullptr);
        ASSERT_NE(domain, nullptr);
        EXPECT_STREQ(user, split.user) << split.text;
        if (split.domain != nullptr) {
            EXPECT_STREQ(domain, split.domain) << split.text;
            // For "CORP\\alice" the domain stays at text and the user is text + 5, so the
            // separator's place now holds the domain's NUL.
            EXPECT_EQ(domain, text) << "split in place";
            EXPECT_EQ(user, text + strlen(split.domain) + 1) << "split in place";
        } else {
            EXPECT_STREQ(domain, "WORKSTATION7") << split.text;
            // A bare name gets a pointer to the module's own array, not to a copy.
            EXPECT_EQ(domain, computerName);
            EXPECT_EQ(user, text);
        }
    }
}

// Only the character after the first separator decides: the end of the text or another separator
// there is refused, while "CORP\\al\\\\ice" above passes because its doubled separator lies inside
// the user.
TEST_F(AccountNameTest, ASeparatorWithoutAUserAfterItIsRefused) {
    for (const char* name :
         {"CORP\\", "CORP/", "\\", "CORP\\\\alice", "CORP/\\alice", "CORP\\/alice"}) {
        char text[64];
        strcpy(text, name);
        char* user = nullptr;
        char* domain = nullptr;
        // Cleared so that an error left by the previous name cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(splitAccountName(text, &user, &domain), 0) << name;
        EXPECT_EQ(lastErrorName(GetLastError()), "ERROR_INVALID_PARAMETER") << name;
    }
    EXPECT_EQ(standinComputerNameCalls(), 0u);
}

TEST_F(AccountNameTest, TheComputerNameIsFetchedOnceAndOnlyWhenNeeded) {
    char text[64];
    char* user = nullptr;
    char* domain = nullptr;
    strcpy(text, "CORP\\alice");
    ASSERT_EQ(splitAccountName(text, &user, &domain), 1);
    EXPECT_EQ(standinComputerNameCalls(), 0u);
    EXPECT_STREQ(computerName, "") << "empty until a bare name needs it";

    strcpy(text, "alice");
    ASSERT_EQ(splitAccountName(text, &user, &domain), 1);
    // Renamed after the first fetch: a second query would show up as RENAMED in the domain below.
    standinSetComputerName("RENAMED");
    strcpy(text, "bob");
    ASSERT_EQ(splitAccountName(text, &user, &domain), 1);
    EXPECT_EQ(standinComputerNameCalls(), 1u);
    EXPECT_STREQ(domain, "ZEPHOST") << "kept for the life of the module";
}

TEST_F(AccountNameTest, AFailedComputerNameQueryGivesAnEmptyDomainAndIsAskedAgain) {
    char text[64];
    char* user = nullptr;
    char* domain = nullptr;
    standinFailComputerNameQuery(true);
    strcpy(text, "alice");
    ASSERT_EQ(splitAccountName(text, &user, &domain), 1);
    EXPECT_STREQ(domain, "");
    EXPECT_STREQ(user, "alice");

    standinFailComputerNameQuery(false);
    strcpy(text, "bob");
    ASSERT_EQ(splitAccountName(text, &user, &domain), 1);
    EXPECT_STREQ(domain, "ZEPHOST") << "nothing was kept from the failed query";
    // One query failed and one succeeded. A failure that was remembered would leave this at 1.
    EXPECT_EQ(standinComputerNameCalls(), 2u);
}

TEST_F(AccountNameTest, TheWorkingCopyTakesUpTo275Characters) {
    char copy[accountNameCapacity];
    std::string longest(275, 'a');
    ASSERT_EQ(copyAccountName(longest.c_str(), copy), 1);
    EXPECT_EQ(std::string(copy), longest);

    for (size_t length : {276u, 300u}) {
        std::string tooLong(length, 'b');
        // The fill makes a partial copy visible; 276 is the first length past the limit.
        memset(copy, 'x', sizeof copy);
        SetLastError(0);
        EXPECT_EQ(copyAccountName(tooLong.c_str(), copy), 0) << length;
        EXPECT_EQ(lastErrorName(GetLastError()), "ERROR_INVALID_PARAMETER");
        EXPECT_EQ(copy[0], 'x') << "nothing copied";
    }
}

}  // namespace

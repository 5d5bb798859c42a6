/*
 * Drives generateToken and stepContext through whole handshakes against a fake security package,
 * and checks the token text, the state kept in the generator and the calls that the package
 * received. The first successful step opens a context, and later steps go on with it; firstCall
 * tells the two stages apart. A request that names a package sets generatorStarted and a good
 * loadSecurityLibrary clears it, so opening without a challenge needs a fresh binding. Failures
 * are arranged through queued steps, statuses and refused heap blocks. A failed first step must
 * leave the generator opening, with its handles kept for the next opening to give back.
 */
#include <string.h>

#include <string>
#include <vector>

#include "encoding/byte_buffer.h"
#include "engine/account_name.h"
#include "engine/security_library.h"
#include "engine/security_values.h"
#include "engine/token_generator.h"
#include "tests/support/allocation_refusals.h"
#include "tests/support/fixtures.h"
#include "tests/support/security_expectations.h"
#include "tests/support/status_names.h"

namespace {

const DWORD untouchedError = 0xE0E0E0E0;
// Neither 0 nor 1, the two values that a successful request writes, so a flag left alone can be
// told from a written one.
const int untouchedFlag = 7;

// The result has 120 bytes with a zero at index 40. Code that took the decoded challenge for a
// string would pass on at most 40 of them, and the comparison with the recorded input would fail.
std::vector<unsigned char> challengeBytes() {
    std::vector<unsigned char> bytes = FakeSecurityPackage::tokenOfSize(120, 2);
    bytes[40] = 0;  // a challenge is bytes, not text
    return bytes;
}

// Tells a buffer without a block from one that holds an empty string. A block must end in a NUL,
// as the text is read up to it.
std::string textOf(const ByteBuffer& buffer) {
    return buffer.data ? std::string(reinterpret_cast<const char*>(buffer.data)) : "<no text>";
}

// Compares the whole object at once, handles, sizes and flags alike, so a field added later is
// covered without a change here.
bool sameGenerator(const TokenGenerator& a, const TokenGenerator& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// The single command's requests against the fake package, bound before every test.
class TokenGeneratorTest : public PackageTest {
  protected:
    void SetUp() override {
        // Comes before the assertion: a failed ASSERT leaves SetUp early, but TearDown still runs
        // and frees the buffer.
        bufferInit(&text);
        ASSERT_EQ(loadSecurityLibrary(), 1);
    }
    void TearDown() override { bufferFree(&text); }

    // With the defaults a request uses the logged-on user's credential; a null challenge opens a
    // handshake on a generator that has not been started since its last binding.
    int request(const char* challenge, const char* account = nullptr,
                const char* password = nullptr) {
        return generateToken(&text, ntlmPackage, challenge, account, password, &continueNeeded);
    }
    int answer() { return request(challengeText.c_str()); }

    FakeCall lastCall(const std::string& entry) const {
        std::vector<FakeCall> calls = package.callsOf(entry);
        // Calling back() on an empty vector is undefined, so a call that never came gives a
        // default FakeCall.
        return calls.empty() ? FakeCall() : calls.back();
    }

    ByteBuffer text;
    // Starts outside 0 and 1, so a request that succeeds without writing it shows.
    int continueNeeded = -1;
    const std::string challengeText = FakeSecurityPackage::base64Of(challengeBytes());
};

TEST_F(TokenGeneratorTest, OpensWithTheLoggedOnUsersCredentialAndTheFixedValues) {
    package.setMaxToken(1234);
    ASSERT_EQ(request(nullptr), 1);
    EXPECT_EQ(textOf(text), FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken()));
    EXPECT_EQ(continueNeeded, 1);

    FakeCall acquire = lastCall("AcquireCredentialsHandleA");
    EXPECT_FALSE(acquire.principalGiven);
    EXPECT_EQ(acquire.package, "NTLM");
    EXPECT_EQ(acquire.credentialUse, SECPKG_CRED_OUTBOUND);
    EXPECT_FALSE(acquire.logonIdGiven);
    EXPECT_FALSE(acquire.identityGiven) << "the logged-on user";
    EXPECT_FALSE(acquire.getKeyGiven);
    EXPECT_EQ(lastCall("QuerySecurityPackageInfoA").package, "NTLM");
    EXPECT_EQ(package.outstandingInfo(), 0) << "the package info is given back";

    FakeCall initialize = lastCall("InitializeSecurityContextA");
    EXPECT_TRUE(initialize.handleGiven);
    // Ties the two records together: the handle passed to the context call must be the one the
    // generator stored from the acquire call.
    EXPECT_EQ(initialize.handle.dwLower, tokenGenerator.credential.dwLower);
    EXPECT_FALSE(initialize.contextGiven);
    expectFixedContextValues(initialize);
    EXPECT_FALSE(initialize.inputGiven);
    EXPECT_EQ(initialize.outputOffered, 1234u) << "the package's cbMaxToken";

    EXPECT_EQ(tokenGenerator.firstCall, 0);
    EXPECT_EQ(package.outstandingCredentials(), 1u);
    EXPECT_EQ(package.outstandingContexts(), 1u);
    EXPECT_EQ(tokenGenerator.base64, 1);
    EXPECT_EQ(tokenGenerator.maxTokenSize, 1234u);
    EXPECT_EQ(generatorStarted, 1);
}

TEST_F(TokenGeneratorTest, AnswersTheDecodedChallengeOnTheHeldContext) {
    ASSERT_EQ(request(nullptr), 1);
    // Copied before the answer, because the generator holds just the current handles and a step
    // that wrongly opened again would overwrite them.
    CtxtHandle opened = tokenGenerator.context;
    CredHandle credential = tokenGenerator.credential;
    ASSERT_EQ(answer(), 1);
    EXPECT_EQ(textOf(text),
              FakeSecurityPackage::base64Of(FakeSecurityPackage::authenticateToken()));
    EXPECT_EQ(continueNeeded, 0) << "the package answered SEC_E_OK";

    FakeCall initialize = lastCall("InitializeSecurityContextA");
    EXPECT_EQ(initialize.handle.dwLower, credential.dwLower);
    ASSERT_TRUE(initialize.contextGiven);
    EXPECT_EQ(initialize.context.dwLower, opened.dwLower);
    EXPECT_EQ(initialize.context.dwUpper, opened.dwUpper);
    ASSERT_TRUE(initialize.inputGiven);
    EXPECT_EQ(initialize.inputVersion, SECBUFFER_VERSION);
    EXPECT_EQ(initialize.inputBufferCount, 1u);
    EXPECT_EQ(initialize.inputType, SECBUFFER_TOKEN);
    // The package must get the 120 decoded bytes, zero included, and not the Base64 text that the
    // caller passed.
    EXPECT_EQ(initialize.input, challengeBytes());
    EXPECT_EQ(initialize.outputOffered, tokenGenerator.maxTokenSize);
    // Both counts are still 1 from the opening: an answer reuses the credential and the token size
    // learnt then.
    EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 1u) << "no new credential";
    EXPECT_EQ(package.count("QuerySecurityPackageInfoA"), 1u);
}

TEST_F(TokenGeneratorTest, ARequestWithAChallengeOnANewGeneratorOpensWithoutPassingIt) {
    // The state of the generator decides, not the presence of a challenge. The challenge is
    // decoded, left out of the first step, and the caller gets an opening token.
    ASSERT_EQ(answer(), 1);
    EXPECT_EQ(textOf(text), FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken()));
    EXPECT_EQ(continueNeeded, 1);
    FakeCall initialize = lastCall("InitializeSecurityContextA");
    EXPECT_FALSE(initialize.contextGiven);
    EXPECT_FALSE(initialize.inputGiven);
}

// The challenge is decoded before anything else, by a request that opens too: one whose bytes
// cannot be held fails before a credential is acquired, and the handshake stays opening.
TEST_F(TokenGeneratorTest, AChallengeIsDecodedBeforeTheHandshakeOpens) {
    standinHeapFailNth(1);  // the challenge's decoded bytes
    SetLastError(untouchedError);
    EXPECT_EQ(answer(), 0);
    standinHeapClearFaults();
    EXPECT_EQ(lastErrorName(GetLastError()), lastErrorName(untouchedError));
    EXPECT_TRUE(package.calls().empty()) << "the package is not called";
    // The request counts as started although it never reached the package. The retry below
    // therefore has to carry a challenge; without one it would be refused.
    EXPECT_EQ(generatorStarted, 1);
    EXPECT_EQ(tokenGenerator.firstCall, 1);

    ASSERT_EQ(answer(), 1);
    EXPECT_EQ(textOf(text), FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken()));
    EXPECT_FALSE(lastCall("InitializeSecurityContextA").inputGiven);
}

TEST_F(TokenGeneratorTest, AStartedGeneratorRefusesARequestWithoutAChallenge) {
    // Opening: the first step failed; Answering: it succeeded.
    for (bool opening : {true, false}) {
        // Null and the empty string both count as no challenge.
        for (const char* challenge : {static_cast<const char*>(nullptr), ""}) {
            standinReset();
            FakeSecurityPackage fresh;
            // Binding the new package also clears generatorStarted, so the opening request of this
            // round is let through without a challenge.
            ASSERT_EQ(loadSecurityLibrary(), 1);
            if (opening) {
                fresh.queueStep(FakeStep{SEC_E_INTERNAL_ERROR, {}});
            }
            ASSERT_EQ(request(nullptr), opening ? 0 : 1);
            std::string textBefore = textOf(text);
            // The address is kept beside the text, so a buffer that was reallocated with equal
            // contents shows too.
            unsigned char* blockBefore = bufferData(&text);
            TokenGenerator before = tokenGenerator;
            size_t calls = fresh.calls().size();
            continueNeeded = untouchedFlag;
            SetLastError(untouchedError);

            EXPECT_EQ(request(challenge), 0);
            EXPECT_EQ(lastErrorName(GetLastError()), "ERROR_ACCESS_DENIED");
            EXPECT_EQ(fresh.calls().size(), calls) << "the package is not called";
            EXPECT_TRUE(sameGenerator(tokenGenerator, before));
            EXPECT_EQ(generatorStarted, 1);
            EXPECT_EQ(continueNeeded, untouchedFlag);
            EXPECT_EQ(textOf(text), textBefore);
            EXPECT_EQ(bufferData(&text), blockBefore);
        }
    }
}

TEST_F(TokenGeneratorTest, TheOpeningStateOpensAgainWithANewCredential) {
    package.queueStep(FakeStep{SEC_E_INTERNAL_ERROR, {}});
    ASSERT_EQ(request(nullptr), 0);
    EXPECT_EQ(tokenGenerator.firstCall, 1);
    // The failed step had already acquired this credential. Opening again must acquire another one
    // and not go on with it.
    CredHandle failed = tokenGenerator.credential;

    // A challenge is needed to get past the check for a started generator, even though the step
    // then leaves it out.
    ASSERT_EQ(answer(), 1);
    EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 2u);
    EXPECT_NE(tokenGenerator.credential.dwLower, failed.dwLower);
    FakeCall initialize = lastCall("InitializeSecurityContextA");
    EXPECT_FALSE(initialize.contextGiven);
    EXPECT_FALSE(initialize.inputGiven) << "the challenge is not passed to a first step";
    EXPECT_EQ(textOf(text), FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken()));
    EXPECT_EQ(tokenGenerator.firstCall, 0);
}

TEST_F(TokenGeneratorTest, AFinishedHandshakeGoesOnOnItsContextUntilTheNextBinding) {
    ASSERT_EQ(request(nullptr), 1);
    ASSERT_EQ(answer(), 1);
    ASSERT_EQ(continueNeeded, 0);
    CtxtHandle finished = tokenGenerator.context;

    package.queueStep(FakeStep{SEC_E_INVALID_TOKEN, {}});
    SetLastError(untouchedError);
    EXPECT_EQ(answer(), 0) << "the package decides";
    EXPECT_EQ(lastErrorName(GetLastError()), "SEC_E_INVALID_TOKEN");
    FakeCall again = lastCall("InitializeSecurityContextA");
    EXPECT_TRUE(again.contextGiven);
    EXPECT_EQ(again.context.dwLower, finished.dwLower);
    EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 1u);
    // The refusal depends on generatorStarted, which stays 1 however far the handshake has come.
    EXPECT_EQ(request(nullptr), 0) << "a finished handshake is still started";

    // Clears generatorStarted, which lets the request without a challenge through and makes it
    // open a new context with a new credential.
    ASSERT_EQ(loadSecurityLibrary(), 1);
    ASSERT_EQ(request(nullptr), 1);
    EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 2u);
    EXPECT_FALSE(lastCall("InitializeSecurityContextA").contextGiven);
    EXPECT_EQ(continueNeeded, 1);
}

TEST_F(TokenGeneratorTest, AFailedBindingLeavesTheHandshakeStarted) {
    ASSERT_EQ(request(nullptr), 1);
    standinSetPlatformId(3);
    ASSERT_EQ(loadSecurityLibrary(), 0);
    SetLastError(untouchedError);
    // The refusal shows that generatorStarted is still 1: a binding that fails does not re-arm the
    // generator.
    EXPECT_EQ(request(nullptr), 0);
    EXPECT_EQ(lastErrorName(GetLastError()), "ERROR_ACCESS_DENIED");
    EXPECT_EQ(package.count("AcquireCredentialsHandleA"), 1u);
}

TEST_F(TokenGeneratorTest, AnEmptyPackageNameChangesNothing) {
    // The first round runs on a generator that was never started, the second after a real opening,
    // when there are handles and a text that could be lost.
    for (bool started : {false, true}) {
        if (started) {
            ASSERT_EQ(request(nullptr), 1);
        }
        TokenGenerator before = tokenGenerator;
        int32_t startedBefore = generatorStarted;
        unsigned char* textBefore = bufferData(&text);
        size_t calls = package.calls().size();
        continueNeeded = untouchedFlag;
        // Challenge, account and password are all usable, so the empty package name alone can be
        // what stops the work. The result is 1 all the same.
        EXPECT_EQ(
            generateToken(&text, "", challengeText.c_str(), "CORP\\alice", "pw", &continueNeeded),
            1);
        EXPECT_TRUE(sameGenerator(tokenGenerator, before));
        EXPECT_EQ(generatorStarted, startedBefore);
        EXPECT_EQ(bufferData(&text), textBefore);
        EXPECT_EQ(continueNeeded, untouchedFlag);
        EXPECT_EQ(package.calls().size(), calls);
    }
}

TEST_F(TokenGeneratorTest, TheTextIsSizedToTheWholeToken) {
    package.setMaxToken(4096);
    // The maximum of 4096 set above makes room for these 3000 bytes. They form 1000 groups of
    // three, each of which becomes four Base64 characters: 4000 without padding, and 4001 with the
    // NUL.
    std::vector<unsigned char> large = FakeSecurityPackage::tokenOfSize(3000, 1);
    package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, large});
    ASSERT_EQ(request(nullptr), 1);
    std::string expected = FakeSecurityPackage::base64Of(large);
    ASSERT_EQ(expected.size(), 4000u);
    EXPECT_EQ(textOf(text), expected);
    EXPECT_EQ(text.capacity, 4001u) << "the text and its NUL, nothing more";
}

TEST_F(TokenGeneratorTest, ATokenOfNoBytesLeavesNoText) {
    package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, {}});
    ASSERT_EQ(request(nullptr), 1);
    // A token of no bytes gives a null block and not an empty string, so a caller that gets 1 must
    // still check for text.
    EXPECT_EQ(bufferData(&text), nullptr);
    EXPECT_EQ(continueNeeded, 1);
    EXPECT_EQ(tokenGenerator.firstCall, 0) << "the step succeeded in full";
}

// The entry points that a call of the package journal names, in order, from index from.
std::vector<std::string> entriesFrom(const FakeSecurityPackage& package, size_t from) {
    std::vector<std::string> entries;
    for (size_t i = from; i < package.calls().size(); ++i) {
        entries.push_back(package.calls()[i].entry);
    }
    return entries;
}

TEST_F(TokenGeneratorTest, EachHandshakeGivesBackTheHandlesOfTheOneBefore) {
    ASSERT_EQ(request(nullptr), 1);
    ASSERT_EQ(answer(), 1);
    for (int handshake = 1; handshake < 4; ++handshake) {
        SCOPED_TRACE(handshake);
        // Both are copied now, since the next opening overwrites them in the generator.
        CredHandle credential = tokenGenerator.credential;
        CtxtHandle context = tokenGenerator.context;
        // Marks the end of the calls so far, so that the list below holds just what binding and
        // opening again cause.
        size_t from = package.calls().size();
        ASSERT_EQ(loadSecurityLibrary(), 1);
        ASSERT_EQ(request(nullptr), 1);
        // The order matters: the old context goes before the credential it was made with, and both
        // go before a new credential is acquired. The package info is given back before the
        // context call, once the token size has been read from it.
        EXPECT_EQ(
            entriesFrom(package, from),
            (std::vector<std::string>{"DeleteSecurityContext", "FreeCredentialsHandle",
                                      "AcquireCredentialsHandleA", "QuerySecurityPackageInfoA",
                                      "FreeContextBuffer", "InitializeSecurityContextA"}));
        EXPECT_TRUE(sameHandle(lastCall("DeleteSecurityContext").handle, context));
        EXPECT_TRUE(sameHandle(lastCall("FreeCredentialsHandle").handle, credential));
        ASSERT_EQ(answer(), 1);
        EXPECT_EQ(package.outstandingCredentials(), 1u);
        EXPECT_EQ(package.outstandingContexts(), 1u);
    }
    EXPECT_EQ(standinReferences("security.dll"), 1) << "one reference, not one per binding";
}

TEST_F(TokenGeneratorTest, AFailedOpeningIsGivenBackByTheNextOneAndNeverTwice) {
    package.setQueryStatus(SEC_E_INTERNAL_ERROR);
    // Acquiring succeeds and the query after it fails, so the generator is left holding one
    // credential and no context.
    ASSERT_EQ(request(nullptr), 0);
    EXPECT_EQ(package.outstandingCredentials(), 1u) << "acquired before the query failed";

    package.setQueryStatus(SEC_E_OK);
    package.setAcquireStatus(SEC_E_NO_CREDENTIALS);
    // This opening first frees the held credential and is then refused a new one, which leaves
    // nothing outstanding.
    EXPECT_EQ(answer(), 0) << "opening again";
    EXPECT_EQ(package.count("FreeCredentialsHandle"), 1u);
    EXPECT_EQ(package.outstandingCredentials(), 0u);
    // The generator must have forgotten the freed handle by now; freeing it again would raise the
    // count to 2.
    EXPECT_EQ(answer(), 0);
    EXPECT_EQ(package.count("FreeCredentialsHandle"), 1u) << "the freed handle is not freed again";

    package.setAcquireStatus(SEC_E_OK);
    ASSERT_EQ(answer(), 1);
    EXPECT_EQ(package.count("FreeCredentialsHandle"), 1u);
    EXPECT_EQ(package.count("DeleteSecurityContext"), 0u) << "no context was ever made";
    EXPECT_EQ(package.outstandingCredentials(), 1u);
    EXPECT_EQ(package.outstandingContexts(), 1u);
}

TEST_F(TokenGeneratorTest, WithoutDeleteSecurityContextOnlyCredentialsAreGivenBack) {
    standinReset();
    FakeSecurityPackage lacking;
    lacking.withoutExport("DeleteSecurityContext");
    for (int handshake = 0; handshake < 3; ++handshake) {
        ASSERT_EQ(loadSecurityLibrary(), 1);
        EXPECT_EQ(securityLibrary.DeleteSecurityContext, nullptr);
        ASSERT_EQ(request(nullptr), 1);
        ASSERT_EQ(answer(), 1);
    }
    // Three openings give back the credentials of the first two and keep the last: 2 freed, 1
    // outstanding. No context can be deleted without the export, so all 3 stay with the package.
    EXPECT_EQ(lacking.count("FreeCredentialsHandle"), 2u);
    EXPECT_EQ(lacking.outstandingCredentials(), 1u);
    EXPECT_EQ(lacking.outstandingContexts(), 3u);
}

TEST_F(TokenGeneratorTest, AFailedBindingKeepsTheHandlesForTheNextGoodOne) {
    ASSERT_EQ(request(nullptr), 1);
    ASSERT_EQ(answer(), 1);
    standinFailLibraryLoads(true);
    ASSERT_EQ(loadSecurityLibrary(), 0);
    EXPECT_EQ(answer(), 0) << "nothing bound";
    // With no functions bound the handles cannot be given back, so the generator has to keep them.
    // Forgetting them here would leave them outstanding in the package for good.
    EXPECT_EQ(package.count("FreeCredentialsHandle"), 0u);
    EXPECT_EQ(package.count("DeleteSecurityContext"), 0u);
    EXPECT_EQ(standinReferences("security.dll"), 1) << "the library of the held handles";

    standinFailLibraryLoads(false);
    ASSERT_EQ(loadSecurityLibrary(), 1);
    EXPECT_EQ(standinReferences("security.dll"), 1);
    // Opens through the new binding and gives back the credential and context that were held
    // across the failed one, leaving one of each.
    ASSERT_EQ(request(nullptr), 1);
    EXPECT_EQ(package.count("FreeCredentialsHandle"), 1u);
    EXPECT_EQ(package.count("DeleteSecurityContext"), 1u);
    EXPECT_EQ(package.outstandingCredentials(), 1u);
    EXPECT_EQ(package.outstandingContexts(), 1u);
}

// A copy of the text that the heap refuses must not leave the handshake answering a token
// that was never delivered: the next request opens again.
TEST_F(TokenGeneratorTest, ARefusedTextCopyLeavesTheHandshakeOpening) {
    // The step's output area, the token's Base64 text, then the copy for the caller.
    standinHeapFailNth(3);
    SetLastError(untouchedError);
    ASSERT_EQ(request(nullptr), 0);
    // The first two blocks are granted, so the package has done its part and a context exists; the
    // failure lies in the delivery alone.
    EXPECT_EQ(package.count("InitializeSecurityContextA"), 1u) << "the package made the token";
    EXPECT_EQ(bufferData(&text), nullptr);
    EXPECT_EQ(tokenGenerator.firstCall, 1);
    EXPECT_EQ(GetLastError(), untouchedError);

    ASSERT_EQ(answer(), 1) << "a challenge now opens, it is not answered";
    EXPECT_EQ(textOf(text), FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken()));
    EXPECT_FALSE(lastCall("InitializeSecurityContextA").contextGiven);
    // The retry gives back the credential and context of the undelivered token before it makes its
    // own, so one of each is outstanding and not two.
    EXPECT_EQ(package.outstandingCredentials(), 1u);
    EXPECT_EQ(package.outstandingContexts(), 1u);
}

struct CompletionCase {
    SECURITY_STATUS initializeStatus;
    SECURITY_STATUS completeStatus;
    int continueNeeded;
    // Number of CompleteAuthToken calls expected: 1 for the two statuses that ask for completion,
    // otherwise 0.
    size_t completeCalls;
};

TEST_F(TokenGeneratorTest, CompletesTheTokenWhenThePackageAsks) {
    // SEC_I_COMPLETE_AND_CONTINUE asks for both a completion and an answer from the server.
    // SEC_I_COMPLETE_NEEDED asks for the completion alone, so continueNeeded becomes 0.
    const CompletionCase cases[] = {
        {SEC_I_COMPLETE_AND_CONTINUE, SEC_E_OK, 1, 1},
        {SEC_I_COMPLETE_NEEDED, SEC_E_OK, 0, 1},
        // Only the status of the context call tells whether an answer is needed.
        {SEC_I_COMPLETE_NEEDED, SEC_I_CONTINUE_NEEDED, 0, 1},
        {SEC_I_CONTINUE_NEEDED, SEC_E_OK, 1, 0},
        {SEC_E_OK, SEC_E_OK, 0, 0},
    };
    for (const CompletionCase& completion : cases) {
        standinReset();
        FakeSecurityPackage fresh;
        ASSERT_EQ(loadSecurityLibrary(), 1);
        fresh.setCompleteStatus(completion.completeStatus);
        fresh.queueStep(
            FakeStep{completion.initializeStatus, FakeSecurityPackage::negotiateToken()});
        ASSERT_EQ(request(nullptr), 1) << statusName(completion.initializeStatus);
        EXPECT_EQ(continueNeeded, completion.continueNeeded)
            << statusName(completion.initializeStatus);
        std::vector<FakeCall> completes = fresh.callsOf("CompleteAuthToken");
        ASSERT_EQ(completes.size(), completion.completeCalls)
            << statusName(completion.initializeStatus);
        if (!completes.empty()) {
            FakeCall initialize = fresh.callsOf("InitializeSecurityContextA").back();
            EXPECT_EQ(completes[0].handle.dwLower, tokenGenerator.context.dwLower);
            // The same address in both calls shows that the completion works in place on the raw
            // token, not on a copy or on its Base64 text.
            EXPECT_EQ(completes[0].outputData, initialize.outputData) << "the token just made";
            // The buffer now carries the length that the context call wrote back, not the size of
            // the area first offered.
            EXPECT_EQ(completes[0].outputOffered, FakeSecurityPackage::negotiateToken().size());
            EXPECT_EQ(completes[0].outputType, SECBUFFER_TOKEN);
        }
    }
}

struct IdentityCase {
    const char* account;
    const char* password;
    const char* user;  // null: no pointer in the identity
    const char* domain;
    const char* secret;
};

TEST_F(TokenGeneratorTest, AnExplicitAccountGivesAnAnsiIdentity) {
    // With the domain and separator this makes an account of 2 + 273 = 275 characters, which must
    // arrive whole; the failure table further down has one of 300 refused.
    std::string longUser(273, 'u');
    std::string longest = "D\\" + longUser;
    // The account is split at its first slash or backslash, so CORP/al\ice gives the domain CORP
    // and the user al\ice. Without a separator the domain is filled in, here with ZEPHOST, while a
    // leading separator gives a domain that is empty but not null. A password without an account
    // is enough for an identity, whose user and domain are then null.
    const IdentityCase cases[] = {
        {"CORP\\alice", "s3cret", "alice", "CORP", "s3cret"},
        {"CORP/al\\ice", nullptr, "al\\ice", "CORP", nullptr},
        {nullptr, "s3cret", nullptr, nullptr, "s3cret"},
        {"alice", nullptr, "alice", "ZEPHOST", nullptr},
        {"\\alice", "", "alice", "", ""},
        {longest.c_str(), "pw", longUser.c_str(), "D", "pw"},
    };
    for (const IdentityCase& identity : cases) {
        // Re-arms the generator, so that each case can open a handshake of its own without a
        // challenge.
        ASSERT_EQ(loadSecurityLibrary(), 1);
        // A copy in its own storage, compared after the request: code that split the account in
        // place would leave its mark in it.
        std::string account = identity.account ? identity.account : "";
        ASSERT_EQ(request(nullptr, identity.account ? account.c_str() : nullptr, identity.password),
                  1)
            << account;
        EXPECT_EQ(account, identity.account ? identity.account : "") << "the caller's text";
        FakeCall acquire = lastCall("AcquireCredentialsHandleA");
        ASSERT_TRUE(acquire.identityGiven);
        EXPECT_EQ(acquire.flags, SEC_WINNT_AUTH_IDENTITY_ANSI);
        // Pointers and texts are checked apart, because a null pointer and an empty string are
        // both recorded as empty text. The password "" must arrive as a pointer, a missing
        // password as null.
        EXPECT_EQ(acquire.userPointerNull, identity.user == nullptr) << account;
        EXPECT_EQ(acquire.domainPointerNull, identity.domain == nullptr) << account;
        EXPECT_EQ(acquire.passwordPointerNull, identity.secret == nullptr) << account;
        EXPECT_EQ(acquire.user, identity.user ? identity.user : "");
        EXPECT_EQ(acquire.domain, identity.domain ? identity.domain : "");
        EXPECT_EQ(acquire.password, identity.secret ? identity.secret : "");
        EXPECT_EQ(acquire.userLength, identity.user ? strlen(identity.user) : 0u);
        EXPECT_EQ(acquire.domainLength, identity.domain ? strlen(identity.domain) : 0u);
        EXPECT_EQ(acquire.passwordLength, identity.secret ? strlen(identity.secret) : 0u);
    }
}

// A generator without Base64, as a host that carries raw bytes drives it, and what its steps
// give back.
class RawTokenGeneratorTest : public TokenGeneratorTest {
  protected:
    void SetUp() override {
        // Comes first because the raw generator steps through the library that the base class
        // binds.
        TokenGeneratorTest::SetUp();
        resetGenerator(&raw);
        // Cleared after the reset, so that the reset cannot undo it.
        raw.base64 = 0;
        bufferInit(&output);
    }
    void TearDown() override {
        bufferFree(&output);
        TokenGeneratorTest::TearDown();
    }

    // The byte count is passed separately from the data because raw input may contain zeros.
    // Without an input both are empty, which suits an opening step as well as one that goes on
    // without a challenge.
    int step(const std::vector<unsigned char>* input = nullptr, size_t bytes = 0) {
        const char* data = input ? reinterpret_cast<const char*>(input->data()) : nullptr;
        return stepContext(&raw, data, static_cast<uint32_t>(bytes), &output, &length, &stillNeeded,
                           ntlmPackage, nullptr, nullptr);
    }

    // Separate from the global tokenGenerator, so its stage and handles are not mixed with those
    // of generateToken.
    TokenGenerator raw = {};
    ByteBuffer output;
    int length = -1;
    int stillNeeded = -1;
};

TEST_F(RawTokenGeneratorTest, WithoutBase64TheStepTakesAndGivesRawBytes) {
    ASSERT_EQ(step(), 1);
    std::vector<unsigned char> opening = FakeSecurityPackage::negotiateToken();
    ASSERT_EQ(length, static_cast<int>(opening.size()));
    EXPECT_EQ(std::vector<unsigned char>(output.data, output.data + length), opening);
    EXPECT_EQ(stillNeeded, 1);

    std::vector<unsigned char> challenge = challengeBytes();
    ASSERT_EQ(step(&challenge, challenge.size()), 1);
    EXPECT_EQ(lastCall("InitializeSecurityContextA").input, challenge) << "zero bytes included";
    std::vector<unsigned char> answer = FakeSecurityPackage::authenticateToken();
    ASSERT_EQ(length, static_cast<int>(answer.size()));
    EXPECT_EQ(std::vector<unsigned char>(output.data, output.data + length), answer);
    EXPECT_EQ(stillNeeded, 0);

    package.queueStep(FakeStep{SEC_E_OK, {}});
    // Set back so that the length of the answer above cannot be taken for one written by the next
    // step.
    length = -1;
    ASSERT_EQ(step(&challenge, 4), 1);
    EXPECT_EQ(length, -1) << "a token of no bytes has no length";
}

TEST_F(RawTokenGeneratorTest, ARawStepWhoseCopyIsRefusedFailsAndStaysWhereItWas) {
    standinHeapFailNth(2);  // the token area offered to the package, then the raw copy
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(standinHeapStats().failures, 1u);
    EXPECT_EQ(bufferData(&output), nullptr);
    EXPECT_EQ(length, -1);
    // Neither the length nor the flag may be written until the copy exists, or a caller would see
    // results of a step that failed.
    EXPECT_EQ(stillNeeded, -1);
    EXPECT_EQ(raw.firstCall, 1) << "still opening";
    // The token area offered to the package is released on this path too, though the step fails
    // after the package has filled it.
    EXPECT_EQ(standinHeapStats().live, 0);

    // Opened, a step without a challenge goes on on the held context without an input.
    ASSERT_EQ(step(), 1);
    // stepContext accepts a missing input on an open context; refusing a request without a
    // challenge is the work of generateToken.
    ASSERT_EQ(step(), 1);
    FakeCall held = lastCall("InitializeSecurityContextA");
    EXPECT_TRUE(held.contextGiven);
    EXPECT_FALSE(held.inputGiven);
}

// Every allocation that a handshake makes may fail: the request then fails cleanly, and a
// request that succeeds carries the whole token.
TEST_F(TokenGeneratorTest, EachExhaustedAllocationFailsOnlyItsRequest) {
    const std::string opening =
        FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken());
    const std::string answering =
        FakeSecurityPackage::base64Of(FakeSecurityPackage::authenticateToken());
    // Declared outside the lambdas, because each run hands its results to the check after it and
    // the expectations at the end read those of the last run.
    int64_t live = 0;
    int opened = 0;
    int answered = 0;
    size_t refused = refuseEachAllocation(
        [&] {
            // Drops the text of the run before, so that the live count taken next is a true
            // baseline.
            bufferFree(&text);
            live = standinHeapStats().live;
            ASSERT_EQ(loadSecurityLibrary(), 1);
        },
        [&] {
            opened = request(nullptr);
            // The buffer was emptied before the run, so an opening that fails must leave it
            // without a block, not with part of a token.
            EXPECT_EQ(textOf(text), opened ? opening : "<no text>");
            // A failed opening skips the answer and leaves answered at 0. Answering anyway would
            // open a second time, since the generator is then still opening.
            answered = opened && answer();
            if (answered) {
                EXPECT_EQ(textOf(text), answering);
            }
        },
        [&](uint64_t) {
            // A refused allocation must show in at least one of the two results; a request that
            // reported success without its block would be caught here.
            EXPECT_FALSE(opened && answered);
            bufferFree(&text);
            EXPECT_EQ(standinHeapStats().live, live);
        });
    // Guards against a pass in which no allocation was refused and the checks above never ran.
    EXPECT_GT(refused, 0u);
    EXPECT_TRUE(opened && answered);
    bufferFree(&text);
    EXPECT_EQ(standinHeapStats().live, live);
}

// Each cause of failure, with the last-error value it leaves; outputs stay untouched.
struct FailureCase {
    const char* cause;
    // A plain function pointer is enough: the lambdas in the table capture nothing, so they
    // convert to it.
    void (*arrange)(FakeSecurityPackage& package);
    const char* challenge;
    const char* account;
    DWORD lastError;  // untouchedError: none is set
};

void nothing(FakeSecurityPackage&) {}

// Puts the generator into the started state through a real request. It uses a buffer of its own,
// so the sentinel text of the test stays as it was.
void openAHandshake(FakeSecurityPackage&) {
    ByteBuffer opening;
    bufferInit(&opening);
    int stillNeeded = 0;
    EXPECT_EQ(generateToken(&opening, ntlmPackage, nullptr, nullptr, nullptr, &stillNeeded), 1);
    bufferFree(&opening);
}

// Five characters of domain and separator plus 295 make 300. It has to stand above failureCases,
// which stores its c_str(): objects at namespace scope in one file are initialised in the order in
// which they are defined.
const std::string tooLongAccount = "CORP\\" + std::string(295, 'a');

// A refused logon is reported as the Win32 code ERROR_LOGON_FAILURE, while the other package
// statuses listed here become the last error unchanged. Rows with untouchedError expect a failure
// that sets no last error, such as an exhausted heap or a failed completion.
const FailureCase failureCases[] = {
    {"started, no challenge", openAHandshake, nullptr, nullptr, ERROR_ACCESS_DENIED},
    {"no user after the separator", nothing, nullptr, "CORP\\", ERROR_INVALID_PARAMETER},
    {"account name of 300 characters", nothing, nullptr, tooLongAccount.c_str(),
     ERROR_INVALID_PARAMETER},
    {"no library bound",
     [](FakeSecurityPackage&) {
         standinReset();
         // This binding fails by design. It leaves generatorStarted at 0 from the good one before,
         // so the request gets past the check for a started generator and meets the missing
         // library.
         EXPECT_EQ(loadSecurityLibrary(), 0);
     },
     nullptr, nullptr, ERROR_MOD_NOT_FOUND},
    {"credential refused",
     [](FakeSecurityPackage& package) { package.setAcquireStatus(SEC_E_NO_CREDENTIALS); }, nullptr,
     nullptr, static_cast<DWORD>(SEC_E_NO_CREDENTIALS)},
    // Anything but 0 is a failure here, a status that is not negative too.
    {"package info refused",
     [](FakeSecurityPackage& package) { package.setQueryStatus(SEC_I_CONTINUE_NEEDED); }, nullptr,
     nullptr, static_cast<DWORD>(SEC_I_CONTINUE_NEEDED)},
    {"logon denied",
     [](FakeSecurityPackage& package) {
         package.queueStep(FakeStep{SEC_E_LOGON_DENIED, {}});
     },
     nullptr, nullptr, ERROR_LOGON_FAILURE},
    {"context refused",
     [](FakeSecurityPackage& package) {
         package.queueStep(FakeStep{SEC_E_INVALID_TOKEN, {}, 2888});
     },
     nullptr, nullptr, static_cast<DWORD>(SEC_E_INVALID_TOKEN)},
    {"completion needed, not bound",
     [](FakeSecurityPackage& package) {
         package.withoutExport("CompleteAuthToken");
         // The test has already bound the library with this export in place; binding again is what
         // makes the entry null.
         EXPECT_EQ(loadSecurityLibrary(), 1);
         package.queueStep(FakeStep{SEC_I_COMPLETE_NEEDED, FakeSecurityPackage::negotiateToken()});
     },
     nullptr, nullptr, untouchedError},
    {"completion failed",
     [](FakeSecurityPackage& package) {
         package.setCompleteStatus(SEC_E_INTERNAL_ERROR);
         package.queueStep(
             FakeStep{SEC_I_COMPLETE_AND_CONTINUE, FakeSecurityPackage::negotiateToken()});
     },
     nullptr, nullptr, untouchedError},
    {"heap exhausted", [](FakeSecurityPackage&) { standinHeapFailFrom(1); }, nullptr, nullptr,
     untouchedError},
    {"token longer than the area offered",
     [](FakeSecurityPackage& package) {
         package.queueStep(
             FakeStep{SEC_I_CONTINUE_NEEDED, FakeSecurityPackage::negotiateToken(), 2889});
     },
     nullptr, nullptr, untouchedError},
};

using GeneratorFailureTest = StandinTest;

TEST_F(GeneratorFailureTest, EachCauseFailsWithItsLastErrorAndTouchesNoOutput) {
    for (const FailureCase& failure : failureCases) {
        standinReset();
        FakeSecurityPackage package;
        ASSERT_EQ(loadSecurityLibrary(), 1);
        ByteBuffer text;
        bufferInit(&text);
        // Nine bytes hold "sentinel" and its NUL.
        ASSERT_EQ(bufferReserve(&text, 9), 1);
        memcpy(bufferData(&text), "sentinel", 9);
        unsigned char* before = bufferData(&text);
        failure.arrange(package);
        // Taken after arrange, so blocks that the arrangement leaves behind are not charged to the
        // request.
        int64_t live = standinHeapStats().live;
        int stillNeeded = untouchedFlag;
        // Set last, because the binding and the arrangement may change the last error themselves.
        SetLastError(untouchedError);

        EXPECT_EQ(generateToken(&text, ntlmPackage, failure.challenge, failure.account, nullptr,
                                &stillNeeded),
                  0)
            << failure.cause;
        // Ends the exhausted heap of that row before the checks and the next round.
        standinHeapClearFaults();
        EXPECT_EQ(lastErrorName(GetLastError()), lastErrorName(failure.lastError)) << failure.cause;
        EXPECT_EQ(stillNeeded, untouchedFlag) << failure.cause;
        EXPECT_EQ(bufferData(&text), before) << failure.cause;
        EXPECT_EQ(text.capacity, 9u) << failure.cause;
        EXPECT_EQ(textOf(text), "sentinel") << failure.cause;
        // The sentinel's block is in both counts, so equality means that the request released
        // every block it took.
        EXPECT_EQ(standinHeapStats().live, live) << failure.cause;
        bufferFree(&text);
    }
}

// What the package holds for the generator after the failed step shows how far it got.
struct ReachedCase {
    const char* cause;
    void (*arrange)(FakeSecurityPackage& package);
    size_t credentials;  // outstanding in the package
    size_t contexts;
};

TEST_F(GeneratorFailureTest, AFailedStepKeepsWhatItReachedAndStaysOpening) {
    // The rows follow the order of a first step. A refused acquire leaves nothing, a refused query
    // or context call leaves the credential, and a failure at the completion leaves the credential
    // and the context that was already made.
    const ReachedCase cases[] = {
        {"credential refused",
         [](FakeSecurityPackage& package) { package.setAcquireStatus(SEC_E_NO_CREDENTIALS); }, 0,
         0},
        {"package info refused",
         [](FakeSecurityPackage& package) { package.setQueryStatus(SEC_E_SECPKG_NOT_FOUND); }, 1,
         0},
        {"context refused",
         [](FakeSecurityPackage& package) {
             package.queueStep(FakeStep{SEC_E_INTERNAL_ERROR, {}});
         },
         1, 0},
        {"completion needed, not bound",
         [](FakeSecurityPackage& package) {
             package.withoutExport("CompleteAuthToken");
             // Needed again so that the withdrawn export is seen as a null entry.
             EXPECT_EQ(loadSecurityLibrary(), 1);
             package.queueStep(
                 FakeStep{SEC_I_COMPLETE_NEEDED, FakeSecurityPackage::negotiateToken()});
         },
         1, 1},
    };
    for (const ReachedCase& reached : cases) {
        standinReset();
        FakeSecurityPackage package;
        ASSERT_EQ(loadSecurityLibrary(), 1);
        reached.arrange(package);
        ByteBuffer text;
        bufferInit(&text);
        int stillNeeded = 0;
        EXPECT_EQ(generateToken(&text, ntlmPackage, nullptr, nullptr, nullptr, &stillNeeded), 0);
        EXPECT_EQ(package.outstandingCredentials(), reached.credentials) << reached.cause;
        EXPECT_EQ(package.outstandingContexts(), reached.contexts) << reached.cause;
        // Stays 1 even in the row where a context exists: a step must succeed in full before the
        // generator goes on to answering.
        EXPECT_EQ(tokenGenerator.firstCall, 1) << reached.cause;
        // The first failure may have left its own status here; clearing it makes sure that the
        // code checked below comes from the second request.
        SetLastError(0);
        // Refused because the failed request already counts as started and this one brings no
        // challenge, although the handshake itself is still to be opened.
        EXPECT_EQ(generateToken(&text, ntlmPackage, nullptr, nullptr, nullptr, &stillNeeded), 0);
        EXPECT_EQ(lastErrorName(GetLastError()), "ERROR_ACCESS_DENIED")
            << reached.cause << ": still opening";
        bufferFree(&text);
    }
}

}  // namespace

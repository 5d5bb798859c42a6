#include <string>

#include "engine/security_library.h"
#include "tests/support/fixtures.h"

namespace {

using SecurityLibraryTest = PackageTest;

// Planted as the last-error value before a call, so that a later match shows that nothing
// overwrote it.
const DWORD untouched = 0xE0E0E0E0;

// Pointers to functions of different types cannot be compared directly, so both sides are brought
// to FARPROC. The step through void (*)(void) avoids the warning that some compilers give for a
// cast between unlike function types.
template <typename Function>
FARPROC entryOf(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(function));
}

bool nothingBound() {
    const SecurityLibrary& bound = securityLibrary;
    return bound.library == nullptr && bound.FreeCredentialsHandle == nullptr &&
           bound.AcquireCredentialsHandleA == nullptr &&
           bound.QuerySecurityPackageInfoA == nullptr && bound.FreeContextBuffer == nullptr &&
           bound.InitializeSecurityContextA == nullptr && bound.CompleteAuthToken == nullptr &&
           bound.EnumerateSecurityPackagesA == nullptr;
}

// Counts exact matches over the whole journal, which standinReset empties; a test that does not
// reset sees the events of all its bindings together.
size_t journalCount(const std::string& event) {
    size_t found = 0;
    for (size_t i = 0; i < standinJournalSize(); ++i) {
        found += event == standinJournalAt(i) ? 1u : 0u;
    }
    return found;
}

TEST_F(SecurityLibraryTest, BindsEveryEntryPointToTheExportOfTheSameName) {
    ASSERT_EQ(loadSecurityLibrary(), 1);
    const SecurityLibrary& bound = securityLibrary;
    EXPECT_NE(bound.library, nullptr);
    EXPECT_EQ(entryOf(bound.FreeCredentialsHandle),
              entryOf(FakeSecurityPackage::FreeCredentialsHandle));
    EXPECT_EQ(entryOf(bound.AcquireCredentialsHandleA),
              entryOf(FakeSecurityPackage::AcquireCredentialsHandleA));
    EXPECT_EQ(entryOf(bound.QuerySecurityPackageInfoA),
              entryOf(FakeSecurityPackage::QuerySecurityPackageInfoA));
    EXPECT_EQ(entryOf(bound.FreeContextBuffer), entryOf(FakeSecurityPackage::FreeContextBuffer));
    EXPECT_EQ(entryOf(bound.InitializeSecurityContextA),
              entryOf(FakeSecurityPackage::InitializeSecurityContextA));
    EXPECT_EQ(entryOf(bound.CompleteAuthToken), entryOf(FakeSecurityPackage::CompleteAuthToken));
    EXPECT_EQ(entryOf(bound.EnumerateSecurityPackagesA),
              entryOf(FakeSecurityPackage::EnumerateSecurityPackagesA));
    EXPECT_TRUE(package.calls().empty()) << "binding calls nothing in the package";
}

struct FamilyCase {
    DWORD platformId;
    const char* loaded;  // null: nothing is loaded
};

TEST_F(SecurityLibraryTest, ChoosesTheLibraryByPlatformFamily) {
    // The ids run 0 for Win32s, 1 for the Windows 95 line and 2 for NT; 3 tries a value past them.
    const FamilyCase cases[] = {
        {VER_PLATFORM_WIN32_NT, "security.dll"},
        {VER_PLATFORM_WIN32_WINDOWS, "secur32.dll"},
        {VER_PLATFORM_WIN32s, nullptr},
        {3, nullptr},
    };
    for (const FamilyCase& family : cases) {
        // The reset comes before the fake is built, because building the fake is what registers
        // the libraries again.
        standinReset();
        FakeSecurityPackage fresh;
        standinSetPlatformId(family.platformId);
        // Starts each family unbound, so nothingBound below shows that nothing was added, not that
        // an old binding was removed.
        securityLibrary = SecurityLibrary{};
        generatorStarted = 1;
        SetLastError(untouched);
        int bound = loadSecurityLibrary();
        std::string loaded = family.loaded ? family.loaded : "nothing";
        EXPECT_EQ(bound, family.loaded ? 1 : 0) << family.platformId;
        EXPECT_EQ(standinLoadCalls("security.dll"), loaded == "security.dll" ? 1u : 0u);
        EXPECT_EQ(standinLoadCalls("secur32.dll"), loaded == "secur32.dll" ? 1u : 0u);
        EXPECT_EQ(generatorStarted, family.loaded ? 0 : 1) << "only a binding re-arms";
        if (family.loaded == nullptr) {
            EXPECT_TRUE(nothingBound());
            EXPECT_EQ(GetLastError(), untouched) << "no last-error value of its own";
        }
    }
}

TEST_F(SecurityLibraryTest, AFailedVersionQueryChangesNothing) {
    ASSERT_EQ(loadSecurityLibrary(), 1);
    SecurityLibrary before = securityLibrary;
    generatorStarted = 1;
    standinFailVersionQuery(true);
    EXPECT_EQ(loadSecurityLibrary(), 0);
    // The one load is the first, good call's: a failed version query must end the call before it
    // tries to load.
    EXPECT_EQ(standinLoadCalls("security.dll"), 1u);
    EXPECT_EQ(securityLibrary.library, before.library);
    EXPECT_EQ(securityLibrary.InitializeSecurityContextA, before.InitializeSecurityContextA);
    EXPECT_EQ(generatorStarted, 1);
}

TEST_F(SecurityLibraryTest, AMissingLibraryLeavesNothingBoundEvenAfterABinding) {
    ASSERT_EQ(loadSecurityLibrary(), 1);
    generatorStarted = 1;
    standinReset();  // no library registered any more
    EXPECT_EQ(loadSecurityLibrary(), 0);
    // Unlike a failed version query, a missing library clears the binding that was there before.
    EXPECT_TRUE(nothingBound());
    EXPECT_EQ(generatorStarted, 1);
}

TEST_F(SecurityLibraryTest, EachRequiredNameIsNeededAndItsAbsenceGivesTheReferenceBack) {
    const char* const required[] = {"FreeCredentialsHandle",      "QuerySecurityPackageInfoA",
                                    "AcquireCredentialsHandleA",  "FreeContextBuffer",
                                    "InitializeSecurityContextA", "EnumerateSecurityPackagesA"};
    for (const char* name : required) {
        standinReset();
        FakeSecurityPackage lacking;
        lacking.withoutExport(name);
        generatorStarted = 1;
        EXPECT_EQ(loadSecurityLibrary(), 0) << name;
        EXPECT_TRUE(nothingBound()) << name;
        // With one name lacking, the library is loaded once and given back once: the load call
        // stays counted, the references fall to 0 and one FreeLibrary is journalled.
        EXPECT_EQ(standinLoadCalls("security.dll"), 1u) << name;
        EXPECT_EQ(standinReferences("security.dll"), 0) << name;
        EXPECT_EQ(journalCount("FreeLibrary"), 1u) << name;
        EXPECT_EQ(generatorStarted, 1) << name;
    }
}

TEST_F(SecurityLibraryTest, CompleteAuthTokenIsOptional) {
    package.withoutExport("CompleteAuthToken");
    generatorStarted = 1;
    ASSERT_EQ(loadSecurityLibrary(), 1);
    EXPECT_EQ(securityLibrary.CompleteAuthToken, nullptr);
    EXPECT_NE(securityLibrary.InitializeSecurityContextA, nullptr);
    EXPECT_EQ(generatorStarted, 0);
    // The missing optional name must not take the path of a missing required one, which would free
    // the library.
    EXPECT_EQ(journalCount("FreeLibrary"), 0u);
}

TEST_F(SecurityLibraryTest, RepeatedBindingsHoldOneReference) {
    generatorStarted = 1;
    ASSERT_EQ(loadSecurityLibrary(), 1);
    HMODULE first = securityLibrary.library;
    EXPECT_EQ(generatorStarted, 0);
    // Each round loads first and then gives back the reference of the binding before: references
    // go from 1 to 2 and back to 1. After four bindings that makes four load calls and three
    // FreeLibrary calls.
    for (int binding = 2; binding <= 4; ++binding) {
        generatorStarted = 1;
        ASSERT_EQ(loadSecurityLibrary(), 1);
        EXPECT_EQ(securityLibrary.library, first) << "the same library, loaded once";
        EXPECT_EQ(generatorStarted, 0) << "each binding re-arms the generator";
        EXPECT_EQ(standinLoadCalls("security.dll"), static_cast<unsigned>(binding));
        EXPECT_EQ(standinReferences("security.dll"), 1) << "the old reference given back";
    }
    EXPECT_EQ(journalCount("FreeLibrary"), 3u);
}

// The reference that the last good binding took stays through failed ones: handles that the
// generator acquired through it may still be in use.
TEST_F(SecurityLibraryTest, AFailedBindingKeepsTheReferenceOfTheGoodOneBefore) {
    ASSERT_EQ(loadSecurityLibrary(), 1);
    standinFailLibraryLoads(true);
    EXPECT_EQ(loadSecurityLibrary(), 0);
    EXPECT_TRUE(nothingBound());
    // securityLibrary.library is null by now, so the module must remember the held reference
    // somewhere else in order to give it back at the next good binding.
    EXPECT_EQ(standinReferences("security.dll"), 1);
    EXPECT_EQ(journalCount("FreeLibrary"), 0u);
    standinFailLibraryLoads(false);
    ASSERT_EQ(loadSecurityLibrary(), 1);
    EXPECT_EQ(standinReferences("security.dll"), 1);
    // The new load takes a second reference and the old one is then released, hence one
    // FreeLibrary and still one reference.
    EXPECT_EQ(journalCount("FreeLibrary"), 1u);
}

TEST_F(SecurityLibraryTest, DeleteSecurityContextIsOptional) {
    ASSERT_EQ(loadSecurityLibrary(), 1);
    EXPECT_NE(securityLibrary.DeleteSecurityContext, nullptr);
    // Drops the fixture's package, so that the next load finds the one without the export.
    standinReset();
    FakeSecurityPackage lacking;
    lacking.withoutExport("DeleteSecurityContext");
    EXPECT_EQ(loadSecurityLibrary(), 1);
    EXPECT_EQ(securityLibrary.DeleteSecurityContext, nullptr);
    EXPECT_NE(securityLibrary.InitializeSecurityContextA, nullptr);
}

}  // namespace

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/heap.h"
#include "plugin/host_services.h"
#include "plugin/xtable.h"
#include "tests/support/fixtures.h"

namespace {

// A host of our own with a table of 21 services, recording what service 20 and the release
// routine see.
struct RecordingHost {
    std::vector<std::string> events;
    void* args[4] = {};
    std::string value;
    const char* reply = nullptr;  // returned as a fresh malloc'ed copy, or null
    std::vector<void*> returned;
    std::vector<void*> freed;
};
// Set by the fixture's constructor and cleared by its destructor. The callbacks dereference it
// unchecked, so they may run only while a fixture exists.
RecordingHost* recording = nullptr;

char* ZEP_CDECL service20(void* a, void* b, void* c, void* d) {
    recording->events.push_back("service");
    recording->args[0] = a;
    recording->args[1] = b;
    recording->args[2] = c;
    recording->args[3] = d;
    const CountedString* value = static_cast<const CountedString*>(c);
    // The text is copied while the call runs; of the structure itself just the address is kept,
    // for comparison.
    recording->value.assign(value->data, value->length);
    char* reply = recording->reply ? strdup(recording->reply) : nullptr;
    // A null reply is recorded too, so returned and freed line up index by index.
    recording->returned.push_back(reply);
    return reply;
}

char* ZEP_CDECL unusedService(void*, void*, void*, void*) {
    ADD_FAILURE() << "only service 20 may be called";
    return nullptr;
}

void ZEP_CDECL releaseHostText(char* text) {
    recording->events.push_back("free");
    recording->freed.push_back(text);
    free(text);
}

class HostServicesTest : public StandinTest {
  protected:
    HostServicesTest() {
        recording = &host;
        for (HostService& service : services) {
            service = unusedService;
        }
        services[20] = service20;
        exchange(services);
    }
    ~HostServicesTest() override { recording = nullptr; }

    // Performs the exchange for its effect on the module; what comes back through name, rows and
    // release is dropped here.
    void exchange(HostService* table) {
        const char* name = nullptr;
        const XtableEntry* rows = nullptr;
        ReleaseRoutine release = nullptr;
        getXtable(table, releaseHostText, &name, &rows, &release);
    }

    RecordingHost host;
    HostService services[21];
};

TEST_F(HostServicesTest, CopyStringCopiesOntoTheModuleHeapOrGivesNull) {
    char* copy = copyString("token");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "token");
    EXPECT_EQ(standinHeapStats().live, 1);
    releaseResult(copy);
    EXPECT_EQ(standinHeapStats().live, 0);

    standinHeapFailNext(1);
    EXPECT_EQ(copyString("token"), nullptr);
}

TEST_F(HostServicesTest, DeliveryCallsTheServiceOnceThenTheReleaseRoutineOnce) {
    const char* replies[] = {nullptr, "", "accepted"};
    for (const char* reply : replies) {
        // Assigning a fresh host clears the records in place, so recording still points at the
        // same object.
        host = RecordingHost();
        host.reply = reply;
        CountedString value = {"QUJD", 4};
        int32_t hostInt = 0;
        const char* name = "token";
        deliverValue(name, emptyText, &value, &hostInt);

        // The free is expected for the null reply as well: the release routine then gets null,
        // which free accepts.
        EXPECT_EQ(host.events, (std::vector<std::string>{"service", "free"}));
        EXPECT_EQ(host.args[0], name);
        EXPECT_EQ(host.args[1], emptyText);
        EXPECT_EQ(host.args[2], &value);
        EXPECT_EQ(host.args[3], &hostInt);
        ASSERT_EQ(host.freed.size(), 1u);
        EXPECT_EQ(host.freed[0], host.returned[0]) << "the host's own pointer, not the copy";
        EXPECT_EQ(standinHeapStats().live, 0) << "the module's copy is released";
    }
    // The count runs over all three rounds: null takes no block, while the empty reply still takes
    // one.
    EXPECT_EQ(standinHeapStats().allocations, 2u) << "copies of \"\" and \"accepted\" only";
}

TEST_F(HostServicesTest, ReturnedTextIsCopiedBeforeTheHostReleasesIt) {
    host.reply = "reply";
    CountedString value = {"", 0};
    char* copy =
        callHostService(20, const_cast<char*>("n"), const_cast<char*>(emptyText), &value, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "reply");
    EXPECT_NE(static_cast<void*>(copy), host.freed.at(0));
    releaseResult(copy);
}

TEST_F(HostServicesTest, AFailedCopyStillHandsTheTextBackToTheHost) {
    host.reply = "reply";
    CountedString value = {"", 0};
    int32_t hostInt;
    standinHeapFailNext(1);
    deliverValue("n", emptyText, &value, &hostInt);
    EXPECT_EQ(host.freed.size(), 1u);
    EXPECT_EQ(standinHeapStats().live, 0);
}

TEST_F(HostServicesTest, DeliverTextCountsTheCharactersWithoutTheNul) {
    const std::string text(56, 'A');
    deliverText("token", text.c_str());
    EXPECT_EQ(host.value, text);
    EXPECT_EQ(host.value.size(), 56u);
}

// The second host's own release routine, so that a module still holding the first one shows.
void ZEP_CDECL releaseSecondHostText(char* text) {
    recording->events.push_back("second free");
    recording->freed.push_back(text);
    free(text);
}

TEST_F(HostServicesTest, ALaterExchangeReplacesTheServicesAndReleaseRoutine) {
    HostService others[21];
    for (HostService& service : others) {
        service = unusedService;
    }
    others[20] = service20;
    const char* name = nullptr;
    const XtableEntry* rows = nullptr;
    ReleaseRoutine release = nullptr;
    getXtable(others, releaseSecondHostText, &name, &rows, &release);
    // The module keeps the table's address and not a copy of the 21 entries, so this compares
    // pointers.
    EXPECT_EQ(recordedServices, others);
    EXPECT_EQ(recordedHostFree, releaseSecondHostText);

    services[20] = unusedService;  // the first table must not be called any more
    host.reply = "reply";
    deliverText("token", "QUJD");
    EXPECT_EQ(host.events, (std::vector<std::string>{"service", "second free"}));
    ASSERT_EQ(host.freed.size(), 1u);
    EXPECT_EQ(host.freed[0], host.returned[0]) << "the reply, freed through the new routine";
    EXPECT_EQ(host.value, "QUJD");
}

}  // namespace

/*
 * Events are copied into one function-local vector, which exists from its first use on.
 */
#include <string>
#include <vector>

#include "tests/standin/controls.h"

namespace {
std::vector<std::string>& journal() {
    static std::vector<std::string> events;
    return events;
}
}  // namespace

void standinResetJournal(void) {
    journal().clear();
    standinEventSink = standinJournal;
}

void standinJournal(const char* event) { journal().emplace_back(event); }
size_t standinJournalSize(void) { return journal().size(); }
// An index past the end throws; the pointer holds until the journal changes.
const char* standinJournalAt(size_t index) { return journal().at(index).c_str(); }

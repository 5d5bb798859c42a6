/*
 * Keeps an ordered list of event texts that the functions below append to, read and empty.
 */
#include <string>
#include <vector>

#include "platform/standin/controls.h"
#include "platform/standin/parts.h"

namespace {
std::vector<std::string>& journal() {
    static std::vector<std::string> events;
    return events;
}
}  // namespace

void standinResetJournal(void) { journal().clear(); }

void standinJournal(const char* event) { journal().emplace_back(event); }
size_t standinJournalSize(void) { return journal().size(); }
// The pointer lasts until the next append or reset; an index past the end throws.
const char* standinJournalAt(size_t index) { return journal().at(index).c_str(); }

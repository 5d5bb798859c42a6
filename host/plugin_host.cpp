/*
 * Loads a module, trades tables with it through getXtable, and runs its commands by name as a host
 * would. The constructor fills the service table before the exchange, and a run looks up the row,
 * calls its handler, records the outcome and hands the result back to the module's release
 * routine. Services called meanwhile find their host through current, which is set before each
 * exchange and each run, so hosts can take turns but not run at once.
 */
#include "host/plugin_host.h"

#include <stdlib.h>
#include <string.h>

#include "host/module_loader.h"

namespace {
// Services are plain function pointers without a context argument: they reach the host
// that is running the command through this.
PluginHost* current = nullptr;
}  // namespace

char* hostTextCopy(const std::string& text) {
    // Allocated with malloc because hostFree ends in free; the extra byte holds the closing NUL.
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy != nullptr) {
        memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

PluginHost::PluginHost(const std::string& modulePath) {
    current = this;
    // Each slot gets a function first, so a call to a service other than the delivery one is
    // reported through otherServiceCalled instead of jumping through an unset pointer.
    for (hostabi::Service& service : services_) {
        service = otherService;
    }
    services_[hostabi::deliveryService] = deliveryService;
    module_ = loadModule(modulePath, &error_);
    if (module_ == nullptr) {
        return;
    }
    void* entry = findExport(module_, "getXtable");
    if (entry == nullptr) {
        error_ = "the module exports no getXtable";
        return;
    }
    getXtable_ = reinterpret_cast<hostabi::GetXtable>(entry);
    exchangeTables();
}

PluginHost::~PluginHost() {
    if (module_ != nullptr) {
        unloadModule(module_);
    }
    // A host created or used later may have taken over current, and must keep it.
    if (current == this) {
        current = nullptr;
    }
}

void PluginHost::exchangeTables() {
    current = this;
    getXtable_(services_, hostFree, &displayName_, &table_, &release_);
}

std::vector<TableRow> PluginHost::walkTable() const {
    std::vector<TableRow> rows;
    // The row with the empty name ends the table and is itself returned as the last entry, so a
    // table of two commands gives three rows.
    for (const hostabi::Row* row = table_;; ++row) {
        rows.push_back(TableRow{row->name, row->kind, row->zero, row->handler != nullptr,
                                row->abort == table_[0].abort, row->name[0] == '\0'});
        if (row->name[0] == '\0') {
            return rows;
        }
    }
}

const hostabi::Row* PluginHost::findCommand(const std::string& name) const {
    for (const hostabi::Row* row = table_; row->name[0] != '\0'; ++row) {
        if (name == row->name) {
            return row;
        }
    }
    return nullptr;
}

CommandOutcome PluginHost::run(const std::string& name, const std::vector<std::string>& args) {
    return runWithCount(name, args, static_cast<int32_t>(args.size()));
}

CommandOutcome PluginHost::runWithCount(const std::string& name,
                                        const std::vector<std::string>& args, int32_t count) {
    argPointers_.clear();
    for (const std::string& arg : args) {
        argPointers_.push_back(arg.c_str());
    }
    // The closing null is not part of the count that run passes: two arguments give three pointers
    // and a count of 2.
    argPointers_.push_back(nullptr);
    return runRaw(name, argPointers_.data(), count);
}

CommandOutcome PluginHost::runRaw(const std::string& name, const char* const* args, int32_t count) {
    CommandOutcome outcome = {};
    const hostabi::Row* row = findCommand(name);
    if (row == nullptr) {
        return outcome;
    }
    current = this;
    outcome.found = true;
    // If the handler never writes its result pointer, this start value differs from what it
    // returns, even from null, and returnedStored comes out false.
    char* stored = reinterpret_cast<char*>(&outcome);  // anything but the real result
    int32_t intOut1 = 0x5A5A5A5A;
    int32_t intOut2 = -1;
    char* returned = row->handler(args, count, &stored, &intOut1, &intOut2);
    outcome.returnedStored = returned == stored;
    outcome.resultNull = returned == nullptr;
    if (returned != nullptr) {
        outcome.result = returned;
    }
    outcome.intOut1 = intOut1;
    outcome.intOut2 = intOut2;
    // Comes after the text was read into the outcome, and is called for a null result too.
    release_(returned);
    return outcome;
}

void PluginHost::callAbort(size_t row) const { table_[row].abort(); }

char* PluginHost::deliveryReply() { return hostTextCopy(""); }

char* HOST_CDECL PluginHost::deliveryService(void* a, void* b, void* c, void* d) {
    PluginHost* host = current;
    const char* name = static_cast<const char*>(a);
    const hostabi::Value* value = static_cast<const hostabi::Value*>(c);
    // A host hands back whatever name it passed, null included.
    host->deliveries_.push_back(
        Delivery{name, name != nullptr ? name : "", static_cast<const char*>(b),
                 std::string(value->data, value->length), value->length, static_cast<int32_t*>(d)});
    return host->deliveryReply();
}

char* HOST_CDECL PluginHost::otherService(void*, void*, void*, void*) {
    current->otherServiceCalled();
    return nullptr;
}

void HOST_CDECL PluginHost::hostFree(char* text) {
    current->released(text);
    free(text);
}

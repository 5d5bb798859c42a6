// A small scripting host: loads the module, hands it a service table whose entry 20 records
// every delivery, runs commands through the table and releases their results. Used by the
// native tests, by zephost and by zepcheck.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/host_abi.h"

struct Delivery {
    const char* namePointer;  // the pointer the module passed, to compare with the argument's
    std::string name;
    std::string secondText;
    std::string value;  // exactly `length` bytes of the value record
    uint32_t length;
    int32_t* intPointer;
};

struct CommandOutcome {
    bool found;  // the command has a row in the table
    bool resultNull;
    bool returnedStored;  // the handler returned what it stored through the result pointer
    std::string result;
    int32_t intOut1;
    int32_t intOut2;
};

struct TableRow {
    std::string name;
    std::string kind;
    uint32_t zero;
    bool hasHandler;
    bool abortIsShared;  // the same abort routine as the first row's
    bool nameIsEmptyText;
};

class TestHost {
  public:
    // Loads the module at path (a shared object natively, a DLL on Windows) and calls its
    // getXtable. ok() tells whether that worked; error() says why not.
    explicit TestHost(const std::string& modulePath);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    bool ok() const { return table_ != nullptr; }
    const std::string& error() const { return error_; }
    const char* displayName() const { return displayName_; }
    const hostabi::Row* table() const { return table_; }
    hostabi::ReleaseResult releaseRoutine() const { return release_; }

    // Calls getXtable again with this host's services.
    void exchangeTables();

    // Walks the table up to the row with the empty name; the terminator is the last row.
    std::vector<TableRow> walkTable() const;
    const hostabi::Row* findCommand(const std::string& name) const;

    // Runs a command with these arguments; the count is their number unless given.
    CommandOutcome run(const std::string& name, const std::vector<std::string>& args);
    CommandOutcome runWithCount(const std::string& name, const std::vector<std::string>& args,
                                int32_t count);
    // Runs a command with a raw argument vector, for vectors that must not be read.
    CommandOutcome runRaw(const std::string& name, const char* const* args, int32_t count);

    // Argument pointers of the last run, to compare with what the module passed back.
    const std::vector<const char*>& lastArgPointers() const { return argPointers_; }

    // The text that service 20 returns from now on (copied; the host owns each returned
    // copy until the module hands it to HostFree); null makes it return null.
    void setServiceReply(const char* text);

    void callAbort(size_t row) const;

    const std::vector<Delivery>& deliveries() const { return deliveries_; }
    void clearDeliveries() { deliveries_.clear(); }
    // Drops every record of the calls so far, so that a host that runs for long does not
    // grow with its own bookkeeping.
    void clearRecords() {
        deliveries_.clear();
        freed_.clear();
        returned_.clear();
        events_.clear();
    }
    // Every pointer the module handed to HostFree, in order, null included.
    const std::vector<const void*>& freedPointers() const { return freed_; }
    // Every pointer service 20 returned, in order.
    const std::vector<const void*>& returnedPointers() const { return returned_; }
    // Calls of any service other than 20.
    unsigned otherServiceCalls() const { return otherServiceCalls_; }
    // Events in order: "service20", "hostFree".
    const std::vector<std::string>& events() const { return events_; }

  private:
    static char* HOST_CDECL deliveryService(void* a, void* b, void* c, void* d);
    static char* HOST_CDECL otherService(void* a, void* b, void* c, void* d);
    static void HOST_CDECL hostFree(char* text);

    void* module_ = nullptr;
    hostabi::GetXtable getXtable_ = nullptr;
    const char* displayName_ = nullptr;
    const hostabi::Row* table_ = nullptr;
    hostabi::ReleaseResult release_ = nullptr;
    std::string error_;
    hostabi::Service services_[32];
    bool replyNull_ = false;
    std::string reply_;
    std::vector<const char*> argPointers_;
    std::vector<Delivery> deliveries_;
    std::vector<const void*> freed_;
    std::vector<const void*> returned_;
    std::vector<std::string> events_;
    unsigned otherServiceCalls_ = 0;
};

// What any host of the module needs: loads it, calls getXtable with a service table whose
// entry 20 collects every delivery, runs commands through the table and releases their results.
// zephost and zepcheck are such hosts; the tests' recording host builds on it.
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

class PluginHost {
  public:
    // Loads the module at path (a shared object natively, a DLL on Windows) and calls its
    // getXtable. ok() tells whether that worked; error() says why not.
    explicit PluginHost(const std::string& modulePath);
    virtual ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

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

    void callAbort(size_t row) const;

    const std::vector<Delivery>& deliveries() const { return deliveries_; }
    void clearDeliveries() { deliveries_.clear(); }

  protected:
    // What service 20 hands back for the module to release through HostFree: a copy of the
    // empty text, unless a host says otherwise.
    virtual char* deliveryReply();
    // Called as the module hands a text to HostFree, before it is freed.
    virtual void released(const char*) {}
    // Called for every call of a service other than 20.
    virtual void otherServiceCalled() {}

    std::vector<const char*> argPointers_;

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
    std::vector<Delivery> deliveries_;
};

// A copy of text on the C heap, which the host's HostFree releases; null when memory is out.
char* hostTextCopy(const std::string& text);

// The tests' host: the plug-in host that also records what the module did with it (every
// pointer handed to HostFree, every reply of service 20, the order of those calls and the
// argument pointers of the last run), and whose service 20 can be told what to reply. Used
// by the native suites, the fuzzer, the soak and the benchmark.
#pragma once

#include <string>
#include <vector>

#include "host/plugin_host.h"

class TestHost : public PluginHost {
  public:
    explicit TestHost(const std::string& modulePath) : PluginHost(modulePath) {}

    // Argument pointers of the last run, to compare with what the module passed back.
    const std::vector<const char*>& lastArgPointers() const { return argPointers_; }

    // The text that service 20 returns from now on (copied; the host owns each returned
    // copy until the module hands it to HostFree); null makes it return null.
    void setServiceReply(const char* text);

    // Drops every record of the calls so far, so that a host that runs for long does not
    // grow with its own bookkeeping.
    void clearRecords();
    // Every pointer the module handed to HostFree, in order, null included.
    const std::vector<const void*>& freedPointers() const { return freed_; }
    // Every pointer service 20 returned, in order.
    const std::vector<const void*>& returnedPointers() const { return returned_; }
    // Calls of any service other than 20.
    unsigned otherServiceCalls() const { return otherServiceCalls_; }
    // Events in order: "service20", "hostFree".
    const std::vector<std::string>& events() const { return events_; }

  protected:
    char* deliveryReply() override;
    void released(const char* text) override;
    void otherServiceCalled() override { ++otherServiceCalls_; }

  private:
    bool replyNull_ = false;
    std::string reply_;
    std::vector<const void*> freed_;
    std::vector<const void*> returned_;
    std::vector<std::string> events_;
    unsigned otherServiceCalls_ = 0;
};

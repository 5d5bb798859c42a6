#include "zepcheck/net/windows/name_lookup.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

// After winsock2.h, which must come before windows.h.
#include "zepcheck/net/windows/abandonable_worker.h"

// One name lookup on a thread of its own: getaddrinfo has no timeout, and a name server that
// never answers holds it for as long as the system's resolver likes (some 10 s), past any
// --timeout. The caller waits for the thread no longer than its deadline allows and then lets
// go; a thread left running owns its copy of the name and its Winsock start (see
// abandonable_worker.h), and the last holder frees the record and the answer.
struct NameLookup {
    std::string host;
    std::string port;
    addrinfo* addresses = nullptr;
    int code = 0;
    LONG holders = 2;  // the caller and the thread
};

namespace {

// getaddrinfo's answer when the caller stopped waiting for it: no Winsock code.
const int kLookupAbandoned = -1;

DWORD WINAPI runLookup(void* parameter) {
    NameLookup* lookup = static_cast<NameLookup*>(parameter);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    lookup->code =
        getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &lookup->addresses);
    letGo(lookup);
    WSACleanup();  // the start that the caller made for this thread
    return 0;
}

// Starts the lookup of endpoint and waits for it at most waitMilliseconds. Returns the record,
// which the caller lets go of when done with its addresses, or null with *code set: a Winsock
// code, or kLookupAbandoned.
NameLookup* startAndWait(const Endpoint& endpoint, unsigned waitMilliseconds, int* code) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        *code = WSASYSNOTREADY;
        return nullptr;
    }
    NameLookup* lookup = new NameLookup;
    lookup->host = endpoint.host;
    lookup->port = std::to_string(endpoint.port);
    WorkerEnd end = runWithin(runLookup, lookup, waitMilliseconds);
    if (end == WorkerEnd::NotStarted) {
        *code = static_cast<int>(GetLastError());
        WSACleanup();
        delete lookup;
        return nullptr;
    }
    bool answered = end == WorkerEnd::Finished;
    if (!answered || lookup->code != 0) {
        *code = answered ? lookup->code : kLookupAbandoned;
        letGo(lookup);
        return nullptr;
    }
    return lookup;
}

// A failed name lookup in words, with what to do: getaddrinfo's Winsock code, or
// kLookupAbandoned when it did not answer within the run's --timeout of timeoutSeconds.
std::string resolverError(int code, unsigned timeoutSeconds) {
    const std::string number = " (error " + std::to_string(code) + ")";
    switch (code) {
        case kLookupAbandoned:
            return "the name server did not answer within --timeout " +
                   std::to_string(timeoutSeconds) +
                   " s: check this machine's DNS server settings and its network, or give "
                   "the address in place of the name";
        case WSAHOST_NOT_FOUND:
            return "no such host name: check its spelling" + number;
        case WSATRY_AGAIN:
            return "the name server did not answer" + number +
                   ": check this machine's DNS server settings and its network, or try again";
        case WSANO_RECOVERY:
            return "the name server failed the lookup" + number +
                   ": try again, or ask whoever runs it";
        case WSANO_DATA:
            return "the name has no address" + number +
                   ": the name server knows it but holds no IPv4 or IPv6 address for it; "
                   "check the name";
        case WSAEAFNOSUPPORT:
            return "this machine has no IPv4 or IPv6 network to reach it" + number;
        case WSA_NOT_ENOUGH_MEMORY:
            return "out of memory" + number;
        default:
            return "the lookup failed" + number;
    }
}

}  // namespace

NameLookup* lookUp(const Endpoint& endpoint, const Deadline& deadline, std::string* reason) {
    int code = 0;
    NameLookup* lookup = startAndWait(endpoint, deadline.remaining(), &code);
    if (lookup == nullptr) {
        *reason = resolverError(code, deadline.seconds());
    }
    return lookup;
}

const addrinfo* addressesOf(const NameLookup* lookup) { return lookup->addresses; }

void letGo(NameLookup* lookup) {
    if (lastToLetGo(&lookup->holders)) {
        if (lookup->addresses != nullptr) {
            freeaddrinfo(lookup->addresses);
        }
        delete lookup;
    }
}

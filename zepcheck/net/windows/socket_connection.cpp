#include "zepcheck/net/windows/socket_connection.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

namespace {

// getaddrinfo's answer when the caller stopped waiting for it: no Winsock code.
const int kLookupAbandoned = -1;

timeval interval(unsigned milliseconds) {
    timeval value;
    value.tv_sec = static_cast<long>(milliseconds / 1000);
    value.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
    return value;
}

// Waits until the socket is readable (or, with forWrite, writable or failed).
int waitFor(SOCKET s, bool forWrite, unsigned milliseconds) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval limit = interval(milliseconds);
    return select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr,
                  forWrite ? &failed : nullptr, &limit);
}

// One name lookup on a thread of its own: getaddrinfo has no timeout, and a name server that
// never answers holds it for as long as the system's resolver likes (some 10 s), past any
// --timeout. The caller waits for the thread no longer than its deadline allows and then lets
// go; a thread left running owns its copy of the name and its Winsock start, and whichever of
// the two lets go last frees the record and the answer.
struct Lookup {
    std::string host;
    std::string port;
    addrinfo* addresses = nullptr;
    int code = 0;
    LONG holders = 2;  // the caller and the thread
};

void letGo(Lookup* lookup) {
    if (InterlockedDecrement(&lookup->holders) == 0) {
        if (lookup->addresses != nullptr) {
            freeaddrinfo(lookup->addresses);
        }
        delete lookup;
    }
}

DWORD WINAPI runLookup(void* parameter) {
    Lookup* lookup = static_cast<Lookup*>(parameter);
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
Lookup* lookUp(const Endpoint& endpoint, unsigned waitMilliseconds, int* code) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        *code = WSASYSNOTREADY;
        return nullptr;
    }
    Lookup* lookup = new Lookup;
    lookup->host = endpoint.host;
    lookup->port = std::to_string(endpoint.port);
    HANDLE thread = CreateThread(nullptr, 0, runLookup, lookup, 0, nullptr);
    if (thread == nullptr) {
        *code = static_cast<int>(GetLastError());
        WSACleanup();
        delete lookup;
        return nullptr;
    }
    bool answered = WaitForSingleObject(thread, waitMilliseconds) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!answered || lookup->code != 0) {
        *code = answered ? lookup->code : kLookupAbandoned;
        letGo(lookup);
        return nullptr;
    }
    return lookup;
}

// Connects without waiting past waitMilliseconds; INVALID_SOCKET with *error set otherwise.
// The socket stays non-blocking: every later wait on it is a select() within the deadline.
SOCKET connectTo(const addrinfo* address, unsigned waitMilliseconds, int* error) {
    SOCKET s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return s;
    }
    // Each leg of the handshake is one small request: do not hold it back for an ACK.
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    u_long nonBlocking = 1;
    ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
    int code = 0;
    if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
        code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            int ready = waitFor(s, true, waitMilliseconds);
            int size = sizeof code;
            code = ready == 0 ? WSAETIMEDOUT : 0;
            if (ready > 0) {
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
            }
        }
    }
    if (code != 0) {
        *error = code;
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

unsigned portOf(SOCKET s) {
    sockaddr_storage local = {};
    int size = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        return 0;
    }
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&local);
    if (address->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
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

std::string socketError(int code) {
    switch (code) {
        case WSAECONNREFUSED:
            return "connection refused (error 10061): nothing listens there";
        case WSAETIMEDOUT:
            return "timed out (error 10060)";
        case WSAECONNRESET:
            return "connection reset by the peer (error 10054)";
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
            return "no route to the host (error " + std::to_string(code) + ")";
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
            return "no such host (error " + std::to_string(code) + ")";
        default:
            return "Winsock error " + std::to_string(code);
    }
}

SocketConnection::SocketConnection(const Deadline& deadline)
    : deadline_(deadline), socket_(INVALID_SOCKET) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketConnection::~SocketConnection() {
    close();
    if (started_) {
        WSACleanup();
    }
}

bool SocketConnection::open(const Endpoint& endpoint, std::string* error) {
    close();
    if (!started_) {
        *error = "Winsock could not be started";
        return false;
    }
    int code = 0;
    Lookup* lookup = lookUp(endpoint, deadline_.remaining(), &code);
    if (lookup == nullptr) {
        *error =
            "cannot resolve " + endpoint.host + ": " + resolverError(code, deadline_.seconds());
        return false;
    }
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* address = lookup->addresses; address && s == INVALID_SOCKET;
         address = address->ai_next) {
        s = connectTo(address, deadline_.remaining(), &code);
    }
    letGo(lookup);
    if (s == INVALID_SOCKET) {
        *error = "cannot connect to " + endpointText(endpoint) + ": " + socketError(code);
        return false;
    }
    socket_ = s;
    localPort_ = portOf(s);
    return true;
}

bool SocketConnection::isOpen() const { return socket_ != INVALID_SOCKET; }

void SocketConnection::close() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
}

bool SocketConnection::send(const std::string& bytes, std::string* error) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        int now = ::send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (now > 0) {
            sent += static_cast<size_t>(now);
            continue;
        }
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            *error = socketError(code);
            return false;
        }
        // The peer's window is full: wait for room, but not past the deadline.
        if (deadline_.passed() || waitFor(socket_, true, deadline_.remaining()) == 0) {
            *error = "the peer took no more of what was sent within --timeout " +
                     std::to_string(deadline_.seconds()) + " s: it has stopped reading";
            return false;
        }
    }
    return true;
}

ReceiveStatus SocketConnection::receive(std::string* buffer, unsigned waitMilliseconds,
                                        std::string* error) {
    int ready = waitFor(socket_, false, waitMilliseconds);
    if (ready == 0) {
        return ReceiveStatus::NothingYet;
    }
    char chunk[4096];
    int got = ready < 0 ? -1 : recv(socket_, chunk, sizeof chunk, 0);
    if (got < 0) {
        int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            return ReceiveStatus::NothingYet;  // readable, yet nothing to read after all
        }
        *error = socketError(code);
        return ReceiveStatus::Failed;
    }
    if (got == 0) {
        return ReceiveStatus::Closed;
    }
    buffer->append(chunk, static_cast<size_t>(got));
    return ReceiveStatus::Data;
}

#include "zepcheck/net/windows/socket_connection.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include "zepcheck/net/windows/name_lookup.h"

namespace {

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
            // A select() that fails has not seen the connection made.
            code = ready == 0 ? WSAETIMEDOUT : ready < 0 ? WSAGetLastError() : 0;
            if (ready < 0 && code == 0) {
                code = WSAENOTCONN;
            }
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
    std::string reason;
    NameLookup* lookup = lookUp(endpoint, deadline_, &reason);
    if (lookup == nullptr) {
        *error = "cannot resolve " + hostText(endpoint.host) + ": " + reason;
        return false;
    }
    int code = 0;
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* address = addressesOf(lookup); address && s == INVALID_SOCKET;
         address = address->ai_next) {
        s = connectTo(address, deadline_.remaining(), &code);
    }
    letGo(lookup);
    if (s == INVALID_SOCKET) {
        *error = "cannot connect to " + authorityForm(endpoint) + ": " + socketError(code);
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

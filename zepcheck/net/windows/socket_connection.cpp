#include "zepcheck/net/windows/socket_connection.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

namespace {

// A send that the peer does not take for this long has failed.
const DWORD kSendTimeoutMilliseconds = 30000;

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

void setBlocking(SOCKET s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
}

// Connects without blocking past waitMilliseconds; INVALID_SOCKET with *error set otherwise.
SOCKET connectTo(const addrinfo* address, unsigned waitMilliseconds, int* error) {
    SOCKET s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return s;
    }
    DWORD timeout = kSendTimeoutMilliseconds;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // Each leg of the handshake is one small request: do not hold it back for an ACK.
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    setBlocking(s, false);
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
    setBlocking(s, true);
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
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    std::string port = std::to_string(endpoint.port);
    int code = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &addresses);
    if (code != 0) {
        *error = "cannot resolve " + endpoint.host + ": " + socketError(code);
        return false;
    }
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* address = addresses; address && s == INVALID_SOCKET;
         address = address->ai_next) {
        s = connectTo(address, deadline_.remaining(), &code);
    }
    freeaddrinfo(addresses);
    if (s == INVALID_SOCKET) {
        *error = "cannot connect to " + endpoint.host + ":" + port + ": " + socketError(code);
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
        if (now <= 0) {
            *error = socketError(WSAGetLastError());
            return false;
        }
        sent += static_cast<size_t>(now);
    }
    return true;
}

ReceiveStatus SocketConnection::receive(std::string* buffer, unsigned waitMilliseconds,
                                        std::string* error) {
    int ready = waitFor(socket_, false, waitMilliseconds);
    if (ready == 0) {
        return ReceiveStatus::TimedOut;
    }
    char chunk[4096];
    int got = ready < 0 ? -1 : recv(socket_, chunk, sizeof chunk, 0);
    if (got < 0) {
        *error = socketError(WSAGetLastError());
        return ReceiveStatus::Failed;
    }
    if (got == 0) {
        return ReceiveStatus::Closed;
    }
    buffer->append(chunk, static_cast<size_t>(got));
    return ReceiveStatus::Data;
}

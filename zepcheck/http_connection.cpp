#include "zepcheck/http_connection.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

namespace {

// A peer that says nothing for this long is not going to.
const DWORD kTimeoutMilliseconds = 30000;

class SocketSource : public ByteSource {
  public:
    explicit SocketSource(SOCKET socket) : socket_(socket) {}
    bool fill(std::string* buffer) override {
        char chunk[4096];
        int got = recv(socket_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            error_ = got < 0 ? WSAGetLastError() : 0;
            return false;
        }
        buffer->append(chunk, static_cast<size_t>(got));
        return true;
    }

    // Why the last fill failed: 0 when the peer closed the connection.
    int error() const { return error_; }

  private:
    SOCKET socket_;
    int error_ = 0;
};

bool sendAll(SOCKET socket, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        int now = send(socket, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (now <= 0) {
            return false;
        }
        sent += static_cast<size_t>(now);
    }
    return true;
}

SOCKET connectTo(const addrinfo* address, int* error) {
    SOCKET s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return s;
    }
    DWORD timeout = kTimeoutMilliseconds;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    // Each leg of the handshake is one small request: do not hold it back for an ACK.
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
        *error = WSAGetLastError();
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

HttpConnection::HttpConnection() : socket_(INVALID_SOCKET) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

HttpConnection::~HttpConnection() {
    close();
    if (started_) {
        WSACleanup();
    }
}

bool HttpConnection::open(const Endpoint& endpoint, std::string* error) {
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
        s = connectTo(address, &code);
    }
    freeaddrinfo(addresses);
    if (s == INVALID_SOCKET) {
        *error = "cannot connect to " + endpoint.host + ":" + port + ": " + socketError(code);
        return false;
    }
    socket_ = s;
    ++opened_;
    localPort_ = portOf(s);
    pending_.clear();
    return true;
}

bool HttpConnection::isOpen() const { return socket_ != INVALID_SOCKET; }

void HttpConnection::close() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
}

bool HttpConnection::exchange(const std::string& request, HttpResponse* response,
                              std::string* error) {
    if (!sendAll(socket_, request)) {
        *error = "the request could not be sent: " + socketError(WSAGetLastError());
        close();
        return false;
    }
    SocketSource source(socket_);
    if (!readResponse(&source, &pending_, response, error)) {
        if (source.error() == WSAETIMEDOUT) {
            *error =
                "no complete answer within " + std::to_string(kTimeoutMilliseconds / 1000) + " s";
        } else if (source.error() != 0) {
            *error = "no complete answer: " + socketError(source.error());
        }
        close();
        return false;
    }
    if (response->closes) {
        close();
    }
    return true;
}

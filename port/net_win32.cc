#include "port/net.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
// mstcpip.h after winsock2.h.
#include <mstcpip.h>

#include <windows.h>

#include <chrono>
#include <cstring>

namespace port {

namespace {

SOCKET native(Socket s) {
    return static_cast<SOCKET>(s);
}

sockaddr_in make_addr(const std::uint8_t addr[4], std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, addr, 4);
    return sa;
}

void set_blocking(SOCKET s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
}

// The connect-completion wait of connect_with_timeout: the event object is
// signalled once the connection stands or has failed.
bool wait_connected(SOCKET s, WSAEVENT event, std::int32_t timeout_ms) {
    // A wait of "-1 ms" would be WSA_INFINITE: a negative time-out waits not at all.
    DWORD wait_ms = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
    if (WSAWaitForMultipleEvents(1, &event, FALSE, wait_ms, FALSE) != WSA_WAIT_EVENT_0)
        return false;
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(s, event, &events) != 0) return false;
    return (events.lNetworkEvents & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] == 0;
}

}  // namespace

bool net_startup(int major, int minor) {
    WSADATA data;
    return WSAStartup(MAKEWORD(major, minor), &data) == 0;
}

void net_cleanup() {
    WSACleanup();
}

Socket tcp_socket() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

bool set_nodelay(Socket s, bool on) {
    BOOL v = on ? TRUE : FALSE;
    return setsockopt(native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v),
                      sizeof v) == 0;
}

// Recent Windows take the acknowledgement frequency per socket; Windows 7
// and older (and Wine) refuse it, and then the system default applies.
bool enable_quick_ack(Socket s) {
    DWORD frequency = 1;
    DWORD returned = 0;
    return WSAIoctl(native(s), SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof frequency, nullptr, 0,
                    &returned, nullptr, nullptr) == 0;
}

// The frequency stays set for the socket's life.
void rearm_quick_ack(Socket) {}

bool set_send_timeout(Socket s, std::int32_t timeout_ms) {
    DWORD ms = timeout_ms < 1 ? 1 : static_cast<DWORD>(timeout_ms);
    return setsockopt(native(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                      sizeof ms) == 0;
}

int connect_with_timeout(Socket s, const std::uint8_t addr[4], std::uint16_t port,
                         std::int32_t timeout_ms) {
    SOCKET sock = native(s);
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) return -1;
    // Asking for FD_CONNECT also makes the socket non-blocking.
    if (WSAEventSelect(sock, event, FD_CONNECT) != 0) {
        WSACloseEvent(event);
        return -1;
    }
    sockaddr_in sa = make_addr(addr, port);
    bool ok = false;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ||
        WSAGetLastError() == WSAEWOULDBLOCK) {
        ok = wait_connected(sock, event, timeout_ms);
    }
    WSAEventSelect(sock, nullptr, 0);
    WSACloseEvent(event);
    set_blocking(sock, true);
    return ok ? 0 : -1;
}

int send_some(Socket s, const void* data, int len) {
    int n = ::send(native(s), static_cast<const char*>(data), len, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// A blocking socket sends with waits bounded by its send time-out, set for
// what is left of the bound before each try (a send cut short by it may
// have moved some bytes it does not count: the connection is then of no
// further use, which is what a caller of a bound send must assume anyway).
int send_within(Socket s, const void* data, int len, std::int32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeout_ms < 1 ? 1 : timeout_ms);
    auto bytes = static_cast<const char*>(data);
    int done = 0;
    while (done < len) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !set_send_timeout(s, static_cast<std::int32_t>(left))) break;
        int n = ::send(native(s), bytes + done, len - done, 0);
        if (n == SOCKET_ERROR || n == 0) break;
        done += n;
    }
    return done;
}

// A blocking socket has no send that does not wait.
int send_at_once(Socket, const void*, int) {
    return 0;
}

int recv_some(Socket s, void* buf, int len) {
    int n = ::recv(native(s), static_cast<char*>(buf), len, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool send_all(Socket s, const void* data, std::size_t len) {
    auto p = static_cast<const char*>(data);
    while (len > 0) {
        int n = send_some(s, p, len > (1u << 30) ? (1 << 30) : static_cast<int>(len));
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool shutdown_both(Socket s) {
    ::shutdown(native(s), SD_BOTH);
    // A shutdown alone does not end a recv or send that is already waiting;
    // cancelling the socket's pending I/O does, on every thread. Nothing
    // pending is no failure. Should the cancel fail, closing the handle is
    // the one way left to make the waiting call return.
    if (CancelIoEx(reinterpret_cast<HANDLE>(native(s)), nullptr) ||
        GetLastError() == ERROR_NOT_FOUND)
        return true;
    ::closesocket(native(s));
    return false;
}

void close_socket(Socket s) {
    ::closesocket(native(s));
}

int pending_bytes(Socket s) {
    u_long n = 0;
    return ioctlsocket(native(s), FIONREAD, &n) == 0 ? static_cast<int>(n) : -1;
}

int wait_readable(Socket s, std::int32_t timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(native(s), &readable);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int n = ::select(0, &readable, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    return n == SOCKET_ERROR ? -1 : (n == 0 ? 0 : 1);
}

Socket tcp_listen(const std::uint8_t addr[4], std::uint16_t port, std::uint16_t* bound_port,
                  int backlog) {
    // SOMAXCONN asks Winsock for the longest queue it allows.
    if (backlog < 0) backlog = SOMAXCONN;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    // No SO_REUSEADDR: on Windows it would let a second listener take the port.
    sockaddr_in sa = make_addr(addr, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, backlog) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    if (bound_port != nullptr) {
        int len = sizeof sa;
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
        *bound_port = ntohs(sa.sin_port);
    }
    return static_cast<Socket>(s);
}

Socket tcp_accept(Socket listener) {
    SOCKET s = ::accept(native(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

bool stream_pair(Socket pair[2]) {
    // No socketpair here: connect two loopback sockets, and make sure the
    // accepted one is really ours and not some other local client's.
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    std::uint16_t port = 0;
    Socket listener = tcp_listen(loopback, 0, &port);
    if (listener == kNoSocket) return false;
    Socket client = tcp_socket();
    Socket server = kNoSocket;
    if (client != kNoSocket && connect_with_timeout(client, loopback, port, 10000) == 0) {
        sockaddr_in mine{}, theirs{};
        int mine_len = sizeof mine;
        getsockname(native(client), reinterpret_cast<sockaddr*>(&mine), &mine_len);
        while (server == kNoSocket) {
            if (wait_readable(listener, 10000) != 1) break;
            Socket candidate = tcp_accept(listener);
            if (candidate == kNoSocket) break;
            int theirs_len = sizeof theirs;
            if (getpeername(native(candidate), reinterpret_cast<sockaddr*>(&theirs), &theirs_len) ==
                    0 &&
                theirs.sin_port == mine.sin_port &&
                theirs.sin_addr.s_addr == mine.sin_addr.s_addr) {
                server = candidate;
            } else {
                close_socket(candidate);
            }
        }
    }
    close_socket(listener);
    if (server == kNoSocket) {
        if (client != kNoSocket) close_socket(client);
        return false;
    }
    // A socket pair does not coalesce small writes: neither may this one, or
    // each reply in several writes waits for a delayed acknowledgement.
    set_nodelay(client, true);
    set_nodelay(server, true);
    pair[0] = client;
    pair[1] = server;
    return true;
}

}  // namespace port

#include "port/tcp_probe.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <string>

#include "port/system_message.h"

namespace port {

namespace {

// The reasons a person meets most, in the words the tool uses on every
// system; any other in the system's own.
std::string reason_of(int error) {
    switch (error) {
        case WSAECONNREFUSED:
            return "Connection refused";
        case WSAETIMEDOUT:
            return "Connection timed out";
        case WSAEHOSTUNREACH:
            return "No route to host";
        case WSAENETUNREACH:
            return "Network is unreachable";
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
            return "Name or service not known";
        case WSATRY_AGAIN:
            return "Temporary failure in name resolution";
        default:
            break;
    }
    return system_message(static_cast<unsigned long>(error));
}

// Connects one socket to one address within the time left; 0 or the error.
int connect_one(const addrinfo* ai, int timeout_ms) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    int error = 0;
    if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            error = WSAETIMEDOUT;
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
            // A failed connect shows in the exception set, not as writable.
            if (select(0, nullptr, &writable, &failed, &wait) > 0) {
                int so_error = 0;
                int len = sizeof so_error;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
                error =
                    FD_ISSET(s, &failed) ? (so_error != 0 ? so_error : WSAECONNREFUSED) : so_error;
            }
        }
    }
    closesocket(s);
    return error;
}

}  // namespace

std::string tcp_probe(const std::string& host, std::uint16_t port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the controller is reached over IPv4 only
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) return reason_of(rc);
    int error = connect_one(found, timeout_ms > 0 ? timeout_ms : 0);
    freeaddrinfo(found);
    return error == 0 ? std::string() : reason_of(error);
}

}  // namespace port

// The host-name lookup of port/net.h: the same calls on both platforms, only
// their headers differ.
#include "port/net.h"

#ifdef _WIN32
// winsock2.h must come before any windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace port {

bool resolve_ipv4(const std::string& host, std::uint8_t addr[4]) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
    bool found = false;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            std::memcpy(addr, &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
            found = true;
            break;
        }
    }
    freeaddrinfo(res);
    return found;
}

}  // namespace port

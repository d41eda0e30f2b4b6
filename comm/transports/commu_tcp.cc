#include "comm/transports/commu_tcp.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "comm/term_transfer.h"

namespace Zocc {

namespace {

const char kBadPort[] = "bad commu_port";
const char kDefaultLogin[] = "tuvim";
const unsigned char kOpener[] = {0xFF, 0xFA, 0x18, 0xF0, 0x0A};

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The descriptor's fields, read the way a formatted stream reads them: white
// space separated; a number ends where it cannot go on; reading stops at the
// first field that is missing or not a number of its kind.
class FieldReader {
  public:
    explicit FieldReader(const char* text) : p_(text) {}

    bool word(std::string* out) {
        skip_blanks();
        if (*p_ == '\0') return false;
        const char* start = p_;
        while (*p_ != '\0' && !is_blank(*p_)) ++p_;
        out->assign(start, p_);
        return true;
    }

    template <typename T>
    bool number(T* out, bool is_signed) {
        skip_blanks();
        const char* start = p_;
        const char* q = p_;
        if (*q == '+' || (is_signed && *q == '-')) ++q;
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
        while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
        std::string digits(start, q);
        if (is_signed) {
            long long v = std::strtoll(digits.c_str(), nullptr, 10);
            if (v < INT32_MIN || v > INT32_MAX) return false;
            *out = static_cast<T>(v);
        } else {
            unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
            if (v > UINT32_MAX) return false;
            *out = static_cast<T>(v);
        }
        p_ = q;
        return true;
    }

  private:
    void skip_blanks() {
        while (is_blank(*p_)) ++p_;
    }
    const char* p_;
};

bool equals_ignoring_case(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool parse_four_numbers(const std::string& text, std::uint8_t addr[4]) {
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // exactly one separator of any kind, but not a blank
            if (*p == '\0' || is_blank(*p)) return false;
            ++p;
        }
        const char* q = p;
        if (*q == '+' || *q == '-') ++q;
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
        char* end = nullptr;
        long long v = std::strtoll(p, &end, 10);
        addr[i] = static_cast<std::uint8_t>(v & 0xFF);
        p = end;
    }
    return true;
}

CCommuTcp::CCommuTcp(const char* commu_port, CCommu* owner) : CCommuImpl(commu_port, owner) {
    FieldReader fields(commu_port != nullptr ? commu_port : "");
    std::string word;
    if (fields.word(&word) && fields.word(&hostName) && fields.number(&port, false) &&
        fields.number(&connTimeout, true) && fields.number(&isNodelay, true)) {
    }
    if (!equals_ignoring_case(word, "TCP")) throw kBadPort;
}

CCommuTcp::~CCommuTcp() {
    if (sock != port::kNoSocket) {
        // Shut down first so that the receiver's recv fails; the handle is
        // closed only after the receiver has let go of it, so that a new
        // socket with the same number can never be read by this receiver.
        port::shutdown_both(sock);
        join_receiver();
        port::close_socket(sock);
        sock = port::kNoSocket;
    }
}

std::int32_t CCommuTcp::connect() {
    std::string login_name = kDefaultLogin;
    std::size_t at = hostName.find('@');
    if (at != std::string::npos) {
        login_name = hostName.substr(0, at);
        hostName = hostName.substr(at + 1);
    }

    std::uint8_t addr[4];
    if (!parse_four_numbers(hostName, addr) && !port::resolve_ipv4(hostName, addr)) return -1;

    sock = port::tcp_socket();
    if (sock == port::kNoSocket) return -1;
    if (isNodelay != 0) port::set_nodelay(sock, true);
    if (port::connect_with_timeout(sock, addr, static_cast<std::uint16_t>(port & 0xFFFF),
                                   connTimeout) < 0)
        return -1;

    start_receiver();
    send(kOpener, sizeof kOpener);
    pause_ms(1000);
    send(login_name.data(), static_cast<std::int32_t>(login_name.size()));
    send("\r\n", 2);

    std::int32_t remaining = connTimeout;
    while (remaining > 0 && link_state != 1) {
        pause_ms(100);
        remaining -= 100;
    }
    return remaining > 0 ? 0 : -2;
}

std::int32_t CCommuTcp::send(const void* data, std::int32_t len) {
    if (sock == port::kNoSocket) return -1;
    return port::send_some(sock, data, len);
}

std::int32_t CCommuTcp::recv(void* buf, std::int32_t len) {
    if (sock == port::kNoSocket) return -1;
    return port::recv_some(sock, buf, len);
}

void CCommuTcp::shut_channel() noexcept {
    // Only shut down: the handle stays open until the destructor has joined
    // the receiver.
    if (sock != port::kNoSocket) port::shutdown_both(sock);
}

std::int32_t CCommuTcp::transfer(bool save) {
    return term_transfer(*this, save);
}

}  // namespace Zocc

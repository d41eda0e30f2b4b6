#include "comm/transports/commu_tcp.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "comm/term_transfer.h"
#include "port/clock.h"

namespace Zocc {

namespace {

const char kDefaultLogin[] = "tuvim";
const unsigned char kOpener[] = {0xFF, 0xFA, 0x18, 0xF0, 0x0A};
// A send outside a call (the login) waits no longer than this for the
// controller to read.
constexpr std::int32_t kLoneSendMs = 5000;

}  // namespace

CCommuTcp::CCommuTcp(const char* descriptor_text, const TcpDescriptor& descriptor,
                     SessionCallbacks* session_owner)
    : CCommuImpl(descriptor_text, session_owner), descriptor_(descriptor) {}

CCommuTcp::~CCommuTcp() {
    if (sock != port::kNoSocket) {
        // Shut down first so that the receiver's recv fails; the handle is
        // closed only after the receiver has let go of it, so that a new
        // socket with the same number can never be read by this receiver.
        bool still_open = !handle_closed_ && port::shutdown_both(sock);
        join_receiver();
        receiver_watch_.reset();
        if (still_open) port::close_socket(sock);
        sock = port::kNoSocket;
    }
}

std::int32_t CCommuTcp::connect() {
    std::string login_name = kDefaultLogin;
    std::string host = descriptor_.hostName;
    std::size_t at = host.find('@');
    if (at != std::string::npos) {
        login_name = host.substr(0, at);
        host = host.substr(at + 1);
    }
    const std::int32_t conn_timeout = descriptor_.connTimeout;

    std::uint8_t addr[4];
    if (!parse_four_numbers(host, addr) && !port::resolve_ipv4(host, addr)) return -1;

    sock = port::tcp_socket();
    if (sock == port::kNoSocket) return -1;
    // A shut that came before the socket was there found nothing to shut.
    if (shut_) return -1;
    if (descriptor_.isNodelay != 0) port::set_nodelay(sock, true);
    // A peer that holds back its next segment until ours is acknowledged
    // (it coalesces small writes) would otherwise wait out our delayed
    // acknowledgement on every reply.
    port::enable_quick_ack(sock);
    if (port::connect_with_timeout(
            sock, addr, static_cast<std::uint16_t>(descriptor_.port & 0xFFFF), conn_timeout) < 0 ||
        shut_)
        return -1;

    receiver_watch_ = std::make_unique<port::ReadableWatch>(sock);
    start_receiver();
    send(kOpener, sizeof kOpener);
    if (shut_within(1000)) return -1;
    // The name and its line end in one send, as one segment.
    std::string login_line = login_name + "\r\n";
    send(login_line.data(), static_cast<std::int32_t>(login_line.size()));

    return await_prompt(conn_timeout);
}

// The login's time counts in steps of 100 ms, and the prompt counts when it
// has come by the start of the last step: a prompt during the last step, or
// a time-out of 0 or less, fails the login. The prompt is taken as soon as it
// comes, not at the next step.
std::int32_t CCommuTcp::await_prompt(std::int32_t conn_timeout) {
    if (conn_timeout <= 0) return -2;
    using Clock = std::chrono::steady_clock;
    const std::int64_t steps = (static_cast<std::int64_t>(conn_timeout) + 99) / 100;
    const auto step = std::chrono::milliseconds(port::paced_ms(100));
    const Clock::time_point start = Clock::now();
    const Clock::time_point last_step = start + (steps - 1) * step;
    // A controller that closed the connection cannot show its prompt any
    // more: no need to wait out the time. A shut ends the channel too; the
    // wait looks for it at least once a step.
    while (link_state() != 1 && !shut_ && !recv_buffer().ended()) {
        const Clock::time_point now = Clock::now();
        if (now >= last_step) break;
        wait_for_link(std::min(last_step, now + step));
    }
    if (shut_) return -1;
    if (link_state() == 1) return 0;
    if (recv_buffer().ended()) return -2;
    const auto rest =
        std::chrono::ceil<std::chrono::milliseconds>(start + steps * step - Clock::now());
    if (rest.count() > 0 && shut_within(static_cast<int>(rest.count()), false)) return -1;
    return -2;
}

bool CCommuTcp::shut_within(int ms, bool paced) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(paced ? port::paced_ms(ms) : ms);
    port::LockGuard<port::Mutex> lock(shut_lock_);
    while (!shut_) {
        if (shut_cv_.wait_until(shut_lock_, deadline) == std::cv_status::timeout) return shut_;
    }
    return true;
}

std::int32_t CCommuTcp::send(const void* data, std::int32_t len) {
    if (sock == port::kNoSocket) return -1;
    ++sends_in_progress_;
    std::int32_t n = port::send_within(sock, data, len, kLoneSendMs);
    --sends_in_progress_;
    return n > 0 || len == 0 ? n : -1;
}

// The bound is the call's, not the connection's time-out: a controller may
// read a long reply slowly.
bool CCommuTcp::send_whole_within(const void* data, std::int32_t len, std::int32_t ms) {
    if (sock == port::kNoSocket || shut_) return false;
    ++sends_in_progress_;
    std::int32_t n = port::send_within(sock, data, len, ms);
    --sends_in_progress_;
    if (n == len) return true;
    shut_channel();
    return false;
}

std::int32_t CCommuTcp::send_at_once(const void* data, std::int32_t len) {
    if (sock == port::kNoSocket) return -1;
    return port::send_at_once(sock, data, len);
}

std::int32_t CCommuTcp::recv(void* buf, std::int32_t len) {
    if (sock == port::kNoSocket) return -1;
    // Re-armed before every read rather than after: it then covers what
    // arrives during the read, and the data just read is handed over without
    // waiting for one more system call.
    port::rearm_quick_ack(sock);
    return port::recv_some(sock, buf, len);
}

std::int32_t CCommuTcp::wait_readable(std::int32_t ms) {
    if (sock == port::kNoSocket || shut_) return -1;
    return receiver_watch_->wait(ms);
}

void CCommuTcp::mute_receiver_wait(bool muted) {
    if (receiver_watch_) receiver_watch_->mute(muted);
}

std::int32_t CCommuTcp::recv_within(void* buf, std::int32_t len, std::int32_t ms) {
    if (sock == port::kNoSocket || shut_) return -1;
    // Re-armed before the wait, so that it covers what arrives during it.
    port::rearm_quick_ack(sock);
    // Only the reader reads: once the socket is readable the recv below
    // cannot block (a closed connection reads as its end).
    int ready = port::wait_readable(sock, ms);
    if (ready == 0) return 0;
    int n = ready > 0 ? port::recv_some(sock, buf, len) : -1;
    return n > 0 ? n : -1;
}

void CCommuTcp::shut_channel() noexcept {
    {
        port::LockGuard<port::Mutex> lock(shut_lock_);
        shut_ = true;
    }
    shut_cv_.notify_all();
    // Only shut down: the handle stays open until the destructor has joined
    // the receiver.
    if (sock == port::kNoSocket || handle_closed_) return;
    if (!port::shutdown_both(sock)) {
        handle_closed_ = true;
        return;
    }
    // A large send may go out in pieces inside the system (seen under Wine):
    // a cancel that falls between two pieces finds nothing pending, and the
    // next piece would wait for the send time-out. Cancel again until the
    // send has returned, for a second at most.
    for (int i = 0; i < 100 && sends_in_progress_ > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!port::shutdown_both(sock)) {
            handle_closed_ = true;
            return;
        }
    }
}

std::int32_t CCommuTcp::transfer(bool save) {
    return term_transfer(transfer_context(), save);
}

}  // namespace Zocc

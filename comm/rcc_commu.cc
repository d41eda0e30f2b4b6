// The base of the transports: what every transport shares, and the operations
// of the transport-less controller.
#include "comm/rcc_commu.h"

#include <algorithm>

namespace Zocc {

namespace {

// A send waits at least this long for a controller that reads slowly, and a
// call that waits without limit (a negative time-out) lets it wait as long
// as one of its waits for a line.
constexpr std::int32_t kSendFloorMs = 5000;
constexpr std::int32_t kUnboundedWaitMs = 60000;

}  // namespace

CCommuImpl::CCommuImpl(const char* descriptor, SessionCallbacks* session_owner)
    : commu_port(descriptor != nullptr ? descriptor : ""),
      owner(session_owner),
      receiver_([this](void* buf, std::int32_t len) { return recv(buf, len); },
                SharedChannel{[this](std::int32_t ms) { return wait_readable(ms); },
                              [this](void* buf, std::int32_t len, std::int32_t ms) {
                                  return recv_within(buf, len, ms);
                              },
                              [this](bool muted) { mute_receiver_wait(muted); }},
                rbuff_, log_),
      host_calls_(receiver_, session_owner),
      engine_(
          rbuff_, receiver_,
          [this](const void* data, std::int32_t len) { return send_from_call(data, len); },
          &host_calls_),
      transfer_(
          rbuff_, receiver_,
          [this](const void* data, std::int32_t len) { return send_from_call(data, len); },
          &host_calls_) {}

CCommuImpl::~CCommuImpl() {
    // A transport has closed its channel and joined its receiver already.
    join_receiver();
    // Comes after the join because the receiver thread writes into the log.
    stop_log();
}

std::int32_t CCommuImpl::command(const char* command, std::string* response, std::int32_t tmo,
                                 bool use_callback) {
    return this->command(command, response, tmo, use_callback, std::string::npos);
}

std::int32_t CCommuImpl::command(const char* command, std::string* response, std::int32_t tmo,
                                 bool use_callback, std::size_t max_kept, Deadline deadline) {
    Receiver::Call call(receiver_);
    begin_call(tmo);
    std::int32_t rc =
        to_int(engine_.execute(command, response, tmo, use_callback, max_kept, deadline));
    return send_cut_short_ ? to_int(CommandResult::kTimedOut) : rc;
}

void CCommuImpl::begin_call(std::int32_t tmo) {
    call_tmo_ = tmo;
    send_cut_short_ = false;
}

std::int32_t CCommuImpl::send_bound_ms() const {
    std::int32_t tmo = call_tmo_;
    if (tmo < 0) tmo = kUnboundedWaitMs;
    return std::max({tmo, transfer_.timeout(), kSendFloorMs});
}

// What goes out at once leaves the channel with the call; a send that has to
// wait for the controller to read hands it back first, so that the receiver
// thread reads meanwhile (the controller may be waiting for us to read).
std::int32_t CCommuImpl::send_from_call(const void* data, std::int32_t len) {
    std::int32_t sent = send_at_once(data, len);
    if (sent == len) return len;
    if (sent < 0) sent = 0;
    receiver_.hand_back_channel();
    if (!send_whole_within(static_cast<const char*>(data) + sent, len - sent, send_bound_ms())) {
        send_cut_short_ = true;
        return -1;
    }
    return len;
}

std::int32_t CCommuImpl::transfer(bool) {
    return -1;
}
std::int32_t CCommuImpl::connect() {
    return -1;
}
std::int32_t CCommuImpl::send(const void*, std::int32_t) {
    return -1;
}
std::int32_t CCommuImpl::recv(void*, std::int32_t) {
    return -1;
}
std::int32_t CCommuImpl::wait_readable(std::int32_t) {
    return -1;
}
std::int32_t CCommuImpl::recv_within(void*, std::int32_t, std::int32_t) {
    return -1;
}
std::int32_t CCommuImpl::send_at_once(const void*, std::int32_t) {
    return 0;
}
bool CCommuImpl::send_whole_within(const void* data, std::int32_t len, std::int32_t) {
    send(data, len);
    return true;
}
void CCommuImpl::mute_receiver_wait(bool) {}
void CCommuImpl::shut_channel() noexcept {}

}  // namespace Zocc

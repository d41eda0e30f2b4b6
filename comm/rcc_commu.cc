// The session object and the base of the transports.
#include "comm/rcc_commu.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "comm/rcc_exception.h"
#include "comm/transports/factory.h"

namespace Zocc {

namespace {

const char kNoImpl[] = "no CCommuImp instance";
// A send waits at least this long for a controller that reads slowly, and a
// call that waits without limit (a negative time-out) lets it wait as long
// as one of its waits for a line.
constexpr std::int32_t kSendFloorMs = 5000;
constexpr std::int32_t kUnboundedWaitMs = 60000;

}  // namespace

// ---- CCommu

CCommu::CCommu(const char* commu_port, ConnectCancel* cancel) {
    try {
        if (commu_port != nullptr && commu_port[0] == '\0')
            throw rcc_exception("Commu type is not specified", kCannotConnect);
        impl.reset(create_commu(commu_port, this, cancel));
    } catch (const rcc_exception& e) {
        // The host is told only what the failure's host text says.
        throw rcc_exception(e.host_text());
    }
}

CCommu::~CCommu() {
    if (!impl) return;
    try {
        std::string scratch;
        impl->command(nullptr, &scratch, 0, false);
    } catch (...) {
        // Closing goes on whatever the drain met.
    }
    impl.reset();
}

CCommuImpl& CCommu::checked_impl() const {
    if (!impl) throw rcc_exception(kNoImpl);
    return *impl;
}

void CCommu::on_progress(std::int32_t, std::int32_t) {}
bool CCommu::on_question(const std::string&, std::string*) {
    return false;
}
bool CCommu::on_line(const std::string&, std::string*) {
    return false;
}

std::int32_t CCommu::command(const char* command, char* result, std::uint32_t size,
                             std::int32_t tmo) {
    CCommuImpl& session = checked_impl();
    std::string response;
    std::size_t wanted = result != nullptr && size != 0 ? size - 1 : 0;
    std::int32_t rc = session.command(command, &response, tmo, false, wanted);
    if (result != nullptr && size != 0) {
        std::size_t n = std::min<std::size_t>(response.size(), size - 1);
        std::memcpy(result, response.data(), n);
        result[n] = '\0';
    }
    return rc;
}

std::int32_t CCommu::command(const char* command, std::int32_t tmo, bool use_callback) {
    CCommuImpl& session = checked_impl();
    std::string response;
    return session.command(command, &response, tmo, use_callback, 0);
}

std::int32_t CCommu::save(const char* file, const char* programs, const char* qualifier) {
    CCommuImpl& session = checked_impl();
    // The host may pass the qualifier and the program selection either way round.
    if (programs != nullptr && programs[0] == '/') std::swap(programs, qualifier);
    return session.save(file, programs, qualifier);
}

std::int32_t CCommu::load(const char* file, const char* qualifier) {
    return checked_impl().load(file, qualifier);
}

void CCommu::set_transfer_timeout(std::int32_t ms) {
    checked_impl().set_transfer_timeout(ms);
}

bool CCommu::start_log(const char* path) {
    return checked_impl().start_log(path);
}

bool CCommu::stop_log() {
    return checked_impl().stop_log();
}

void CCommu::shut_channel() noexcept {
    if (impl) impl->shut_channel();
}

// ---- CCommuImpl

CCommuImpl::CCommuImpl(const char* descriptor, CCommu* session_owner)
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

// The session object, the base of the transports, and the transport factory.
#include "comm/rcc_commu.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <new>
#include <utility>

#include "comm/ascii_case.h"
#include "comm/connect_cancel.h"
#include "comm/rcc_exception.h"
#include "comm/transports/commu_qz.h"
#include "comm/transports/commu_sio.h"
#include "comm/transports/commu_tcp.h"

namespace Zocc {

namespace {

const char kNoImpl[] = "no CCommuImp instance";

// The probe waits up to this long for each line, and no longer than the
// overall bound for all of them: a controller that keeps the line busy
// without ever answering cannot hold a connect for ever. The bound leaves a
// serial controller time to print its messages before the echo.
constexpr std::int32_t kProbeWaitMs = 5000;
constexpr std::chrono::milliseconds kProbeBound{15000};

const char kCannotConnect[] = "can't connect TCP/IP";

// The controller must answer `type ""` before a session is handed out.
void probe(CCommuImpl& impl, const char* no_response) {
    std::string scratch;
    auto deadline = std::chrono::steady_clock::now() + kProbeBound;
    if (impl.command("type \"\"", &scratch, kProbeWaitMs, false, 0, deadline) < 0)
        throw rcc_exception(no_response);
}

// The transport being connected, reachable through a ConnectCancel until it
// is handed out or destroyed (declared after the transport's owner, so that
// it lets go first).
class Attached {
  public:
    Attached(ConnectCancel* cancel, CCommuImpl* impl) : cancel_(cancel) {
        if (cancel_ != nullptr) cancel_->attach(impl);
    }
    ~Attached() {
        if (cancel_ != nullptr) cancel_->detach();
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    // A cancelled connect fails alike at every step.
    void check() const {
        if (cancel_ != nullptr && cancel_->cancelled()) throw rcc_exception(kCannotConnect);
    }

  private:
    ConnectCancel* cancel_;
};

// Connects a new TCP transport and probes the controller. The transport stays
// in the unique_ptr until it is handed out, so that a failure or an exception
// in either step closes its channel and joins its receiver. The connect can
// be cancelled from its first step, the login waits included.
std::unique_ptr<CCommuImpl> connected_tcp(std::unique_ptr<CCommuImpl> impl, ConnectCancel* cancel) {
    Attached attached(cancel, impl.get());
    std::int32_t rc = impl->connect();
    attached.check();
    if (rc == -2) throw rcc_exception("can't login");
    if (rc == -1) throw rcc_exception(kCannotConnect);
    probe(*impl, "no response TCP port");
    attached.check();
    return impl;
}

// The same for a serial port, whose every failed connect reads alike. The
// port is opened at once; a cancel reaches the probe.
std::unique_ptr<CCommuImpl> connected_com(std::unique_ptr<CCommuImpl> impl, ConnectCancel* cancel) {
    if (impl->connect() != 0) throw rcc_exception("can't connect COM port");
    Attached attached(cancel, impl.get());
    probe(*impl, "no response COM port");
    attached.check();
    return impl;
}

}  // namespace

// ---- CCommu

CCommu::CCommu(const char* commu_port, ConnectCancel* cancel) {
    int rc = open(commu_port, cancel);
    if (rc == -2) throw rcc_exception("can't login");
    if (rc == -1) throw rcc_exception("can't connect TCP/IP");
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

int CCommu::open(const char* commu_port, ConnectCancel* cancel) {
    impl.reset();
    try {
        if (commu_port != nullptr && commu_port[0] == '\0')
            throw rcc_exception("Commu type is not specified");
        CCommuImpl* created = create_commu(commu_port, this, cancel);
        if (created == nullptr) return -1;
        impl.reset(created);
        return 0;
    } catch (const rcc_exception& e) {
        return std::strstr(e.what(), "can't login") != nullptr ? -2 : -1;
    }
}

CCommuImpl& CCommu::checked_impl() const {
    if (!impl) throw kNoImpl;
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

// ---- the factory

CCommuImpl* create_commu(const char* commu_port, CCommu* owner, ConnectCancel* cancel) {
    if (commu_port == nullptr) {
        try {
            return new CCommuImpl(nullptr, owner);
        } catch (const std::bad_alloc&) {
            // The object or its 2 MiB ring could not be allocated.
            throw rcc_exception("can't create null-Controller");
        }
    }
    if (std::strncmp(commu_port, "TCP", 3) == 0 || std::strncmp(commu_port, "tcp", 3) == 0) {
        return connected_tcp(std::make_unique<CCommuTcp>(commu_port, owner), cancel).release();
    }
    if (std::strncmp(commu_port, "COM", 3) == 0 || std::strncmp(commu_port, "com", 3) == 0) {
        return connected_com(std::make_unique<CCommuSio>(commu_port, owner), cancel).release();
    }
    if (equals_ignoring_case(commu_port, "7QZ")) {
        auto impl = std::make_unique<CCommuQZ>(owner);
        std::int32_t rc = impl->connect();
        if (rc != 0) {
            impl.reset();
            std::cout << "can't connect 7QZ(" << rc << ")" << std::endl;
            throw rcc_exception("can't connect 7QZ");
        }
        return impl.release();
    }
    throw rcc_exception("not supported commu_port");
}

// ---- CCommuImpl

CCommuImpl::CCommuImpl(const char* descriptor, CCommu* session_owner)
    : commu_port(descriptor != nullptr ? descriptor : ""),
      owner(session_owner),
      receiver_([this](void* buf, std::int32_t len) { return recv(buf, len); }, rbuff_, log_),
      engine_(
          rbuff_, receiver_, [this](const void* data, std::int32_t len) { return send(data, len); },
          session_owner),
      transfer_(
          rbuff_, receiver_, [this](const void* data, std::int32_t len) { return send(data, len); },
          owner) {}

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
    return to_int(engine_.execute(command, response, tmo, use_callback, max_kept, deadline));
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
void CCommuImpl::shut_channel() noexcept {}

}  // namespace Zocc

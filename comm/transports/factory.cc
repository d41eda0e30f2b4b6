#include "comm/transports/factory.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "comm/ascii_case.h"
#include "comm/connect_cancel.h"
#include "comm/rcc_commu.h"
#include "comm/rcc_exception.h"
#include "comm/transports/com_descriptor.h"
#include "comm/transports/commu_qz.h"
#include "comm/transports/commu_sio.h"
#include "comm/transports/commu_tcp.h"
#include "comm/transports/tcp_descriptor.h"

namespace Zocc {

namespace {

// The probe waits up to this long for each line, and no longer than the
// overall bound for all of them: a controller that keeps the line busy
// without ever answering cannot hold a connect for ever. The bound leaves a
// serial controller time to print its messages before the echo.
constexpr std::int32_t kProbeWaitMs = 5000;
constexpr std::chrono::milliseconds kProbeBound{15000};

// The controller must answer `type ""` before a session is handed out.
void probe(CCommuImpl& impl, const char* no_response) {
    std::string scratch;
    auto deadline = std::chrono::steady_clock::now() + kProbeBound;
    if (impl.command("type \"\"", &scratch, kProbeWaitMs, false, 0, deadline) < 0)
        throw rcc_exception(no_response, kCannotConnect);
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

// Each row's make constructs its transport, connects it and probes the
// controller, throwing failure when the connect fails. The transport stays
// in a unique_ptr until it is handed out, so that a failure or an exception
// at any step closes its channel and joins its receiver.
using Make = std::unique_ptr<CCommuImpl> (*)(const char* commu_port, SessionCallbacks* owner,
                                             ConnectCancel* cancel, const char* failure);

// The connect can be cancelled from its first step, the login waits
// included.
std::unique_ptr<CCommuImpl> make_tcp(const char* commu_port, SessionCallbacks* owner,
                                     ConnectCancel* cancel, const char* failure) {
    std::optional<TcpDescriptor> descriptor = parse_tcp_descriptor(commu_port);
    // Reaches the host as it stands.
    if (!descriptor) throw rcc_exception("bad commu_port");
    std::unique_ptr<CCommuImpl> impl = std::make_unique<CCommuTcp>(commu_port, *descriptor, owner);
    Attached attached(cancel, impl.get());
    std::int32_t rc = impl->connect();
    attached.check();
    if (rc == -2) throw rcc_exception("can't login");
    if (rc == -1) throw rcc_exception(failure, kCannotConnect);
    probe(*impl, "no response TCP port");
    attached.check();
    return impl;
}

// Every failed connect of a serial port reads alike. The port is opened at
// once; a cancel reaches the probe.
std::unique_ptr<CCommuImpl> make_com(const char* commu_port, SessionCallbacks* owner,
                                     ConnectCancel* cancel, const char* failure) {
    std::unique_ptr<CCommuImpl> impl =
        std::make_unique<CCommuSio>(commu_port, parse_com_descriptor(commu_port), owner);
    if (impl->connect() != 0) throw rcc_exception(failure, kCannotConnect);
    Attached attached(cancel, impl.get());
    probe(*impl, "no response COM port");
    attached.check();
    return impl;
}

// The library's own connect is the whole of it: no probe. Its code goes to
// standard output, the one place it is ever shown.
std::unique_ptr<CCommuImpl> make_qz(const char*, SessionCallbacks* owner, ConnectCancel*,
                                    const char* failure) {
    auto impl = std::make_unique<CCommuQZ>(owner);
    std::int32_t rc = impl->connect();
    if (rc != 0) {
        impl.reset();
        std::cout << failure << "(" << rc << ")" << std::endl;
        throw rcc_exception(failure, kCannotConnect);
    }
    return impl;
}

// The descriptor begins with the name in exactly one of two spellings, all
// capitals or all small letters ("TCP" or "tcp", never "Tcp").
bool upper_or_lower_prefix(const char* commu_port, const char* name) {
    std::string lower(name);
    for (char& c : lower) c = ascii_lower(c);
    return std::strncmp(commu_port, name, lower.size()) == 0 ||
           std::strncmp(commu_port, lower.c_str(), lower.size()) == 0;
}

bool whole_ignoring_case(const char* commu_port, const char* name) {
    return equals_ignoring_case(commu_port, name);
}

// One transport: how a descriptor names it, how it is made, and what its
// failed connect is called.
struct TransportRow {
    const char* name;
    bool (*selects)(const char* commu_port, const char* name);  // the descriptor names this row
    Make make;
    const char* failure;  // the text of a failed connect
};

// Tried in this order.
const TransportRow kTransports[] = {
    {"TCP", upper_or_lower_prefix, make_tcp, kCannotConnect},
    {"COM", upper_or_lower_prefix, make_com, "can't connect COM port"},
    {"7QZ", whole_ignoring_case, make_qz, "can't connect 7QZ"},
};

}  // namespace

CCommuImpl* create_commu(const char* commu_port, SessionCallbacks* owner, ConnectCancel* cancel) {
    if (commu_port == nullptr) {
        try {
            return new CCommuImpl(nullptr, owner);
        } catch (const std::bad_alloc&) {
            // The object or its 2 MiB ring could not be allocated.
            throw rcc_exception("can't create null-Controller", kCannotConnect);
        }
    }
    for (const TransportRow& row : kTransports) {
        if (row.selects(commu_port, row.name))
            return row.make(commu_port, owner, cancel, row.failure).release();
    }
    throw rcc_exception("not supported commu_port", kCannotConnect);
}

}  // namespace Zocc

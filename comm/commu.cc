// The session object: opens the session through the factory and forwards
// each operation to its working object.
#include "comm/commu.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "comm/rcc_commu.h"
#include "comm/rcc_exception.h"
#include "comm/transports/factory.h"

namespace Zocc {

namespace {

const char kNoImpl[] = "no CCommuImp instance";

}  // namespace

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

}  // namespace Zocc

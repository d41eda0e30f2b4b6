/*
 * Ties one library session to an object's life: construction connects, destruction disconnects. A
 * failed LumoConnect leaves handle_ null, which ok() reports and the destructor checks before
 * disconnecting.
 */
#include "bench/library_session.h"

#include "bench/sim_target.h"
#include "exports/lumo.h"

namespace bench {

LibrarySession::LibrarySession() : LibrarySession(sim_target().descriptor()) {}

LibrarySession::LibrarySession(const std::string& descriptor) {
    if (LumoConnect(descriptor.c_str(), &handle_) != 0) handle_ = nullptr;
}

LibrarySession::~LibrarySession() {
    if (handle_ != nullptr) LumoDisconnect(handle_);
}

std::string LibrarySession::last_error() const {
    char text[1024] = {};
    LumoGetLastError(handle_, text, sizeof text);
    return text;
}

}  // namespace bench

#include "sim/dapi/controller_link.h"

#include "port/net.h"

namespace dapi {

namespace {

// The socket layer, started once for the library's sessions (the host's own
// start does not count for this module on every platform).
const char* with_sockets(const std::string& descriptor) {
    static const bool started = port::net_startup(2, 2);
    (void)started;
    return descriptor.c_str();
}

}  // namespace

ControllerLink::ControllerLink(const std::string& descriptor) : CCommu(with_sockets(descriptor)) {}

void ControllerLink::report_progress_to(Zocc::DapiProgressFn progress, void* context,
                                        const char* text) {
    progress_ = progress;
    context_ = context;
    text_ = text;
}

void ControllerLink::on_progress(std::int32_t done, std::int32_t) {
    if (progress_ != nullptr) progress_(context_, done, text_);
}

}  // namespace dapi

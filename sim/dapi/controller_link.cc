#include "sim/dapi/controller_link.h"

#include <mutex>
#include <vector>

#include "port/net.h"

namespace dapi {

namespace {

// The idle sessions of the process. Never destroyed: at process exit the
// system closes their connections, and no receiver thread is joined while
// the process is coming down.
struct IdleLinks {
    IdleLinks() { port::net_startup(2, 2); }
    std::mutex lock;
    std::vector<std::unique_ptr<ControllerLink>> links;
};

IdleLinks& idle_links() {
    static IdleLinks* idle = new IdleLinks;
    return *idle;
}

}  // namespace

ControllerLink::ControllerLink(const std::string& descriptor)
    : CCommu(descriptor.c_str()), descriptor_(descriptor) {}

void ControllerLink::report_progress_to(Zocc::DapiProgressFn progress, void* context,
                                        const char* text) {
    progress_ = progress;
    context_ = context;
    text_ = text;
}

void ControllerLink::on_progress(std::int32_t done, std::int32_t) {
    if (progress_ != nullptr) progress_(context_, done, text_);
}

LinkLease::LinkLease(const std::string& descriptor) {
    IdleLinks& idle = idle_links();
    std::vector<std::unique_ptr<ControllerLink>> dead;
    {
        std::lock_guard<std::mutex> lock(idle.lock);
        while (!idle.links.empty() && !link_) {
            std::unique_ptr<ControllerLink> candidate = std::move(idle.links.back());
            idle.links.pop_back();
            if (candidate->descriptor() == descriptor && candidate->receiver_alive())
                link_ = std::move(candidate);
            else
                dead.push_back(std::move(candidate));
        }
    }
    // Sessions to another controller or with a lost connection are closed
    // outside the lock.
    dead.clear();
    if (!link_) link_ = std::make_unique<ControllerLink>(descriptor);
}

LinkLease::~LinkLease() {
    link_->report_progress_to(nullptr, nullptr, nullptr);
    IdleLinks& idle = idle_links();
    std::lock_guard<std::mutex> lock(idle.lock);
    idle.links.push_back(std::move(link_));
}

}  // namespace dapi

/*
 * Guards the shared switches with one mutex; change runs while it is held, so it must not call
 * options or log.
 */
#include "sim/controller.h"

namespace qorsim {

Options Controller::options() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

void Controller::update_options(const std::function<void(Options&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(options_);
}

void Controller::log(const std::string& note) const {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the sink runs unlocked and may call back.
        sink = options_.log;
    }
    if (sink) sink(note);
}

}  // namespace qorsim

// What all terminals of one simulated controller share: the switches, the
// program memory and the error number.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "sim/options.h"
#include "sim/program_store.h"

namespace qorsim {

class Controller {
  public:
    explicit Controller(Options options) : options_(std::move(options)) {}

    Options options() const;
    void update_options(const std::function<void(Options&)>& change);

    ProgramStore& programs() { return programs_; }

    // The controller has one error number for all its terminals: an error on
    // one connection is seen, and reset, on every other.
    int error() const { return error_.load(); }
    void set_error(int number) { error_.store(number); }

    // Hands a note to Options::log, if one is set.
    void log(const std::string& note) const;

  private:
    mutable std::mutex mutex_;
    Options options_;
    ProgramStore programs_;
    std::atomic<int> error_{0};
};

}  // namespace qorsim

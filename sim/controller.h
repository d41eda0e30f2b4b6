// What all terminals of one simulated controller share: the switches and the
// program memory.
#pragma once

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

    // Hands a note to Options::log, if one is set.
    void log(const std::string& note) const;

  private:
    mutable std::mutex mutex_;
    Options options_;
    ProgramStore programs_;
};

}  // namespace qorsim

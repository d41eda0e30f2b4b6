// The controller's program memory: programs in the order they were first
// stored, shared by all terminals of one controller.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/program.h"

namespace qorsim {

class ProgramStore {
  public:
    std::vector<Program> all() const;
    std::optional<Program> find(std::string_view name) const;
    bool contains(std::string_view name) const;
    // Replaces a program of the same name in its place, else appends.
    void store(Program program);
    bool erase(std::string_view name);
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<Program> programs_;
};

}  // namespace qorsim

/*
 * Keeps the programs in a vector behind one mutex, held for the whole of each operation. Lookups
 * return copies, so callers hold no reference that another thread could invalidate. A check
 * followed by a change is two separate calls, and another terminal may act in between.
 */
#include "sim/program_store.h"

#include <algorithm>
#include <utility>

namespace qorsim {

namespace {

// A template so that const and non-const callers each get a fitting iterator; the caller must hold
// the mutex.
template <typename Programs>
auto locate(Programs& programs, std::string_view name) {
    return std::find_if(programs.begin(), programs.end(),
                        [&](const Program& p) { return same_program_name(p.name, name); });
}

}  // namespace

std::vector<Program> ProgramStore::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return programs_;
}

std::optional<Program> ProgramStore::find(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = locate(programs_, name);
    if (it == programs_.end()) return std::nullopt;
    return *it;
}

bool ProgramStore::contains(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return locate(programs_, name) != programs_.end();
}

void ProgramStore::store(Program program) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Storing "Main" over "MAIN" keeps the position but takes the new spelling.
    auto it = locate(programs_, program.name);
    if (it != programs_.end()) {
        *it = std::move(program);
    } else {
        programs_.push_back(std::move(program));
    }
}

bool ProgramStore::erase(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = locate(programs_, name);
    if (it == programs_.end()) return false;
    programs_.erase(it);
    return true;
}

void ProgramStore::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    programs_.clear();
}

}  // namespace qorsim

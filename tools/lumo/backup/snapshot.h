// A controller's snapshot folder, DIR/NAME, replaced all together: the new
// files are put together in a scratch place beside it (DIR/.lumo-scratch),
// files whose bytes stay the same as hard links to the old ones (so neither
// their bytes nor their modification times are touched), and then the folder
// is swapped with two renames. A folder whose files all stay is left alone.
// One run at a time works on an archive.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumo_tool::backup {

using SnapshotFiles = std::map<std::string, std::string>;  // relative path -> bytes

inline constexpr char kScratchFolder[] = ".lumo-scratch";

struct ProgramChanges {
    std::vector<std::string> added, removed, changed;
    bool any() const { return !added.empty() || !removed.empty() || !changed.empty(); }
};

// The programs that came, went or changed between two snapshots.
ProgramChanges compare_programs(const SnapshotFiles& before, const SnapshotFiles& after);

// Every regular file under folder; empty when it does not exist.
SnapshotFiles read_snapshot(const std::filesystem::path& folder);

// A folder of its own for one controller in one run, inside root; removed
// with everything in it when the object goes.
class ScratchPlace {
  public:
    ScratchPlace(const std::filesystem::path& root, const std::string& controller);
    ~ScratchPlace();

    ScratchPlace(const ScratchPlace&) = delete;
    ScratchPlace& operator=(const ScratchPlace&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Empties the archive's scratch folder of what an earlier run left there
// (a run killed), putting back first every snapshot folder that such a run
// cut off between its two renames. Only for the run that holds the lock.
void clean_scratch(const std::filesystem::path& archive);

// Makes DIR/controller hold exactly files, through a scratch place in
// DIR/.lumo-scratch (the runner removes that folder once it is empty).
// False when the folder held them already: nothing is written then. Throws
// std::filesystem::filesystem_error or std::runtime_error with the folder as
// it was before.
bool replace_snapshot(const std::filesystem::path& archive, const std::string& controller,
                      const SnapshotFiles& files, const SnapshotFiles& before);

}  // namespace lumo_tool::backup

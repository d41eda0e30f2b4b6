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

// The scratch place of one controller in one run; removed with everything
// in it when the object goes. Creating it first puts back a snapshot folder
// that an interrupted run had moved aside. The runner removes the scratch
// folder itself once every place in it is gone.
class ScratchPlace {
  public:
    ScratchPlace(const std::filesystem::path& archive, const std::string& controller);
    ~ScratchPlace();

    ScratchPlace(const ScratchPlace&) = delete;
    ScratchPlace& operator=(const ScratchPlace&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path root_;
    std::filesystem::path path_;
};

// Makes folder hold exactly files. False when it held them already (nothing
// is written); throws std::filesystem::filesystem_error or std::runtime_error
// with the folder as it was before.
bool replace_snapshot(const std::filesystem::path& folder, const SnapshotFiles& files,
                      const SnapshotFiles& before, const ScratchPlace& scratch);

}  // namespace lumo_tool::backup

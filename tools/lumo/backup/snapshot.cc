/*
 * Keeps each controller's snapshot as a folder that is replaced as a whole. A new tree is built
 * and synced in a scratch folder inside the archive, the current folder is renamed aside, and the
 * new tree is renamed into its place. A run cut off between the two renames leaves the old tree in
 * scratch, from where clean_scratch puts it back. Snapshots are held in memory as maps from
 * relative path to bytes, which is what comparing and replacing work on.
 */
#include "tools/lumo/backup/snapshot.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "port/file_sync.h"
#include "tools/lumo/backup/program_files.h"

namespace lumo_tool::backup {

namespace fs = std::filesystem;

namespace {

constexpr char kNewTree[] = "new";
constexpr char kOldTree[] = "old";
// Never part of a controller's name, so one name is never the start of another's.
constexpr char kSeparator[] = "@";

// A file's bytes, and a folder's names, on the disk before a rename or a
// commit relies on them: a power cut never leaves an empty program file.
void sync_file(const fs::path& file) {
    std::string error;
    if (!port::sync_file(file.string(), &error)) throw std::runtime_error("cannot sync " + error);
}
void sync_folder(const fs::path& folder) {
    std::string error;
    if (!port::sync_folder(folder.string(), &error)) {
        throw std::runtime_error("cannot sync " + error);
    }
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    // The stream does not promise to set errno, so it is cleared first to keep an older error out
    // of the message, and EIO stands in when none was set.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, since buffered bytes may fail only when they are flushed, and
    // before the sync, which needs them handed to the system.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string() + ": " +
                                 std::strerror(errno != 0 ? errno : EIO));
    }
    sync_file(file);
}

// The program name of a snapshot path under programs/, or empty.
std::string program_of(const std::string& path) {
    std::string prefix = std::string(kProgramFolder) + "/";
    if (path.rfind(prefix, 0) != 0) return {};
    return program_name_of_file(path.substr(prefix.size()));
}

// Distinct scratch places for the runs of one process and of several.
std::string unique_suffix() {
    // The counter keeps two calls apart that fall on the same clock tick.
    static std::atomic<unsigned> counter{0};
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(now) + "-" + std::to_string(counter++);
}

}  // namespace

// Compares bytes path by path and passes over files outside the program folder. With a and b
// before, and an altered b and a new c after, c is added, b changed and a removed; a renamed
// program counts as one removed and one added.
ProgramChanges compare_programs(const SnapshotFiles& before, const SnapshotFiles& after) {
    ProgramChanges changes;
    for (const auto& [path, bytes] : after) {
        std::string name = program_of(path);
        if (name.empty()) continue;
        auto old = before.find(path);
        if (old == before.end())
            changes.added.push_back(name);
        else if (old->second != bytes)
            changes.changed.push_back(name);
    }
    for (const auto& [path, bytes] : before) {
        std::string name = program_of(path);
        if (!name.empty() && after.count(path) == 0) changes.removed.push_back(name);
    }
    return changes;
}

SnapshotFiles read_snapshot(const fs::path& folder) {
    SnapshotFiles files;
    std::error_code ec;
    // No folder means no snapshot yet: the empty map makes every program count as added.
    if (!fs::is_directory(folder, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // The generic form has forward slashes on every platform, as program_of expects.
        files[fs::relative(entry.path(), folder).generic_string()] = read_bytes(entry.path());
    }
    return files;
}

ScratchPlace::ScratchPlace(const fs::path& root, const std::string& controller) {
    fs::create_directories(root);
    // A new folder, never one that was there (in a shared temporary folder
    // it could be anyone's), readable by its owner alone.
    do {
        // create_directory returns false for a folder that already exists, so the loop then tries
        // another suffix.
        path_ = root / (controller + kSeparator + unique_suffix());
    } while (!fs::create_directory(path_));
    fs::permissions(path_, fs::perms::owner_all);
}

ScratchPlace::~ScratchPlace() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Removes everything under the scratch folder, so it must not run while a snapshot in this archive
// is being replaced.
void clean_scratch(const fs::path& archive) {
    fs::path root = archive / kScratchFolder;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    for (const auto& entry : fs::directory_iterator(root)) {
        std::string leftover = entry.path().filename().string();
        std::size_t at = leftover.find(kSeparator);
        // The controller's name is what stands before the separator: "cell1@52-0" belongs to
        // "cell1".
        if (at != std::string::npos && at > 0) {
            fs::path folder = archive / leftover.substr(0, at);
            // Only a missing folder is restored. If it exists, the swap was finished or never
            // begun, and the leftover trees can go.
            if (!fs::exists(folder) && fs::is_directory(entry.path() / kOldTree)) {
                fs::rename(entry.path() / kOldTree, folder);
                sync_folder(archive);
            }
        }
        fs::remove_all(entry.path());
    }
}

// before must be what the controller's folder holds now, because unchanged files are linked from
// there and not written again. Returns false, with the disk untouched, when nothing differs.
bool replace_snapshot(const fs::path& archive, const std::string& controller,
                      const SnapshotFiles& files, const SnapshotFiles& before) {
    if (files == before) return false;
    fs::path folder = archive / controller;
    ScratchPlace scratch(archive / kScratchFolder, controller);
    fs::path tree = scratch.path() / kNewTree;
    fs::create_directories(tree);
    for (const auto& [path, bytes] : files) {
        fs::path target = tree / path;
        fs::create_directories(target.parent_path());
        auto old = before.find(path);
        if (old != before.end() && old->second == bytes) {
            std::error_code ec;
            // Linking keeps the file's time and costs no new data; the bytes outlive the removal
            // of the old tree because the new name still refers to them.
            fs::create_hard_link(folder / path, target, ec);
            if (!ec) continue;
            // A file system without hard links: a copy that keeps the time.
            fs::copy_file(folder / path, target);
            fs::last_write_time(target, fs::last_write_time(folder / path));
            continue;
        }
        write_bytes(target, bytes);
    }
    // Every folder of the new tree is synced before the renames, so the tree is complete on the
    // disk before it takes the old one's place.
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_directory()) sync_folder(entry.path());
    }
    sync_folder(tree);
    fs::path aside = scratch.path() / kOldTree;
    bool had_folder = fs::exists(folder);
    if (had_folder) fs::rename(folder, aside);
    try {
        fs::rename(tree, folder);
    } catch (...) {
        // Puts the old snapshot back before the scratch place is destroyed, which would delete it
        // along with the rest.
        if (had_folder) fs::rename(aside, folder);
        throw;
    }
    sync_folder(archive);
    return true;
}

}  // namespace lumo_tool::backup

#include "tools/lumo/backup/controller_backup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "lumo.h"
#include "tools/lumo/backup/program_files.h"
#include "tools/lumo/connect_diagnosis.h"
#include "tools/lumo/connection.h"
#include "tools/lumo/failure_text.h"
#include "tools/lumo/terminal_text.h"

namespace lumo_tool::backup {

namespace fs = std::filesystem;

namespace {

constexpr char kSavedFile[] = "saved.pg";
// A program memory is a few megabytes at most; a controller that sends more
// is not one to keep in memory 64 times over.
constexpr std::uintmax_t kMostSavedBytes = 64u << 20;
// The longest file name every file system takes.
constexpr std::size_t kLongestFileName = 255;

// The library calls back on the thread that runs the save, with nothing
// but the handle: each thread keeps its own save's progress here.
thread_local const BackupProgress* current_progress = nullptr;

class ProgressScope {
  public:
    explicit ProgressScope(const BackupProgress* progress) { current_progress = progress; }
    ~ProgressScope() { current_progress = nullptr; }
};

void LUMO_STDCALL on_progress(int32_t done, int32_t, void*) {
    if (current_progress != nullptr && *current_progress && done >= 0) {
        (*current_progress)("saving", done);
    }
}

std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The requested programs the saved file lacks (the controller names
// programs without regard to letter case).
std::vector<std::string> missing_programs(const Controller& controller, const SplitFile& split) {
    std::vector<std::string> missing;
    for (const std::string& wanted : controller.programs) {
        bool found = std::any_of(split.programs.begin(), split.programs.end(),
                                 [&](const SavedProgram& p) { return same_name(p.name, wanted); });
        if (!found) missing.push_back(wanted);
    }
    return missing;
}

// One controller's session, closed when the object goes. The tool's own
// Connection sets standard output aside while it connects, which is for one
// session at a time; many run here at once, and the runner sets standard
// output aside for all of them.
class Session {
  public:
    // Connects; false with *why, the tool's own diagnosis and the library's
    // text, on failure.
    bool open(const std::string& descriptor, std::string* why) {
        const auto started = std::chrono::steady_clock::now();
        if (LumoConnect(descriptor.c_str(), &handle_) == 0) return true;
        handle_ = nullptr;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // The library's text is the last connect failure of the process,
        // perhaps another controller's: the diagnosis is this one's.
        std::string library_text = last_error(nullptr);
        *why = with_library_text(diagnose_connect(descriptor, library_text, elapsed.count()),
                                 library_text, true);
        return false;
    }
    ~Session() {
        if (handle_ != nullptr) LumoDisconnect(handle_);
    }
    void* handle() const { return handle_; }

  private:
    void* handle_ = nullptr;
};

// Saves into the scratch place; false with the reason.
bool save_programs(const Controller& controller, const fs::path& file, std::string* why) {
    Session connection;
    if (!connection.open(controller.descriptor, why)) return false;
    std::string programs = join(controller.programs);
    if (LumoSave(connection.handle(), file.string().c_str(),
                 programs.empty() ? nullptr : programs.c_str(),
                 controller.qualifier.empty() ? nullptr : controller.qualifier.c_str(),
                 controller.timeout_ms, nullptr, on_progress) != 0) {
        *why = last_error(connection.handle());
        return false;
    }
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // The controller refused the save (nothing to save, say) and never
        // asked for the file: its own message tells why.
        std::string message;
        qor_error(connection.handle(), controller.timeout_ms, &message);
        *why = "nothing saved: " + message;
        return false;
    }
    return true;
}

// Why a completed save cannot replace a snapshot, or an empty text: it
// holds nothing, a program in it was cut off, or a program came twice (the
// controller has each name once: two are a garbled save).
std::string unusable_save(const SplitFile& split) {
    if (split.programs.empty() && split.outside.empty()) {
        return "nothing saved: the controller sent an empty file";
    }
    std::vector<std::string> seen;
    for (const SavedProgram& p : split.programs) {
        if (!p.complete) return "program " + p.name + " has no .END (the save was cut off)";
        for (const std::string& s : seen) {
            if (same_name(s, p.name)) return "program " + p.name + " was saved twice";
        }
        seen.push_back(p.name);
    }
    return {};
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

BackupResult back_up(const Controller& controller, const fs::path& archive,
                     const BackupProgress& progress) {
    auto start = std::chrono::steady_clock::now();
    BackupResult result;
    result.name = controller.name;
    auto finish = [&](BackupResult::Outcome outcome, std::string reason = {}) {
        result.outcome = outcome;
        result.reason = std::move(reason);
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    };
    try {
        recover_snapshot(archive, controller.name);
        // The save goes outside the archive: a run that changes nothing
        // writes nothing there.
        ScratchPlace scratch(fs::temp_directory_path(), "lumo-backup-" + controller.name);
        fs::path saved = scratch.path() / kSavedFile;
        if (progress) progress("connecting", 0);
        ProgressScope scope(&progress);
        std::string why;
        if (!save_programs(controller, saved, &why)) {
            return finish(BackupResult::Outcome::kFailed, to_display(why));
        }
        if (fs::file_size(saved) > kMostSavedBytes) {
            return finish(
                BackupResult::Outcome::kFailed,
                "the saved file is larger than " + std::to_string(kMostSavedBytes >> 20) + " MiB");
        }
        std::string bytes = read_file(saved);
        SplitFile split = split_programs(bytes);
        if (std::string unusable = unusable_save(split); !unusable.empty()) {
            return finish(BackupResult::Outcome::kFailed, unusable);
        }
        std::vector<std::string> missing = missing_programs(controller, split);
        if (!missing.empty()) {
            return finish(BackupResult::Outcome::kFailed, "not saved: " + join(missing));
        }
        for (const SavedProgram& p : split.programs) {
            if (program_file_name(p.name).size() > kLongestFileName) {
                return finish(
                    BackupResult::Outcome::kFailed,
                    "a program name too long for a file name: " + p.name.substr(0, 32) + "...");
            }
        }
        result.programs = static_cast<int>(split.programs.size());
        result.bytes = static_cast<std::int64_t>(bytes.size());

        fs::path folder = archive / controller.name;
        SnapshotFiles before = read_snapshot(folder);
        SnapshotFiles after = snapshot_files(bytes);
        result.first = before.empty();
        result.changes = compare_programs(before, after);
        bool changed = replace_snapshot(archive, controller.name, after, before);
        return finish(changed ? BackupResult::Outcome::kChanged
                              : BackupResult::Outcome::kUnchanged);
    } catch (const std::exception& e) {
        return finish(BackupResult::Outcome::kFailed, e.what());
    }
}

}  // namespace lumo_tool::backup

#include "tools/lumo/backup/controller_backup.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "lumo.h"
#include "tools/lumo/backup/line_diff.h"
#include "tools/lumo/backup/program_files.h"
#include "tools/lumo/connect_diagnosis.h"
#include "tools/lumo/connection.h"
#include "tools/lumo/failure_text.h"
#include "tools/lumo/terminal_text.h"

namespace lumo_tool::backup {

namespace fs = std::filesystem;

namespace {

constexpr char kSavedFile[] = "saved.pg";
// The longest file name every file system takes.
constexpr std::size_t kLongestFileName = 255;

// What one save's progress calls tell the save's watch and the caller.
struct SaveProgress {
    const BackupProgress* report = nullptr;
    std::atomic<std::int64_t> bytes{0};
    // The controller's last sign of life: a connection that ends is
    // reported by the library as a time-out, at once.
    std::atomic<std::chrono::steady_clock::rep> heard{
        std::chrono::steady_clock::now().time_since_epoch().count()};
    long long quiet_ms() const {
        auto since = std::chrono::steady_clock::now().time_since_epoch().count() - heard.load();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::duration(since))
            .count();
    }
};

// The library calls back on the thread that runs the save, with nothing
// but the handle: each thread keeps its own save's progress here.
thread_local SaveProgress* current_progress = nullptr;

class ProgressScope {
  public:
    explicit ProgressScope(SaveProgress* progress) { current_progress = progress; }
    ~ProgressScope() { current_progress = nullptr; }
};

void LUMO_STDCALL on_progress(int32_t done, int32_t, void*) {
    if (current_progress == nullptr || done < 0) return;
    current_progress->bytes.store(done);
    current_progress->heard.store(std::chrono::steady_clock::now().time_since_epoch().count());
    if (*current_progress->report) (*current_progress->report)("saving", done);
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

// One controller's session, closed when the object goes, or earlier by the
// save's watch from its own thread (the library then ends the save). The
// tool's own Connection sets standard output aside while it connects, which
// is for one session at a time; many run here at once, and the runner sets
// standard output aside for all of them.
class Session {
  public:
    // Connects; false with *why, the tool's own diagnosis and the library's
    // text, on failure.
    bool open(const std::string& descriptor, std::string* why) {
        const auto started = std::chrono::steady_clock::now();
        void* handle = nullptr;
        if (LumoConnect(descriptor.c_str(), &handle) == 0) {
            std::lock_guard<std::mutex> hold(lock_);
            handle_ = handle;
            return true;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // The library's text is the last connect failure of the process,
        // perhaps another controller's: the diagnosis is this one's.
        std::string library_text = last_error(nullptr);
        *why = with_library_text(diagnose_connect(descriptor, library_text, elapsed.count()),
                                 library_text, true);
        return false;
    }
    ~Session() { close({}); }

    // The handle for a call: a close from the watch while the call runs
    // only ends the call.
    void* handle() const {
        std::lock_guard<std::mutex> hold(lock_);
        return handle_;
    }
    // Closes the session once, noting why (empty: the ordinary end).
    void close(const std::string& why) {
        std::lock_guard<std::mutex> hold(lock_);
        if (handle_ == nullptr) return;
        LumoDisconnect(handle_);
        handle_ = nullptr;
        closed_why_ = why;
    }
    std::string closed_why() const {
        std::lock_guard<std::mutex> hold(lock_);
        return closed_why_;
    }

  private:
    mutable std::mutex lock_;
    void* handle_ = nullptr;
    std::string closed_why_;
};

// Ends a save that runs past its deadline, grows past the size cap or is
// asked to stop, by closing its session from a thread of its own.
class SaveWatch {
  public:
    SaveWatch(Session& session, const SaveProgress& progress, const SaveLimits& limits,
              std::chrono::steady_clock::time_point deadline, int deadline_ms)
        : thread_([&session, &progress, limits, deadline, deadline_ms](std::stop_token stop) {
              std::mutex lock;
              std::condition_variable_any wake;
              std::unique_lock<std::mutex> hold(lock);
              while (!wake.wait_for(hold, stop, kLookAgain, [] { return false; }) &&
                     !stop.stop_requested()) {
                  if (limits.stop_requested != nullptr && limits.stop_requested()) {
                      return session.close("interrupted");
                  }
                  if (std::chrono::steady_clock::now() >= deadline) {
                      return session.close("the save took longer than its deadline of " +
                                           std::to_string(deadline_ms) + " ms");
                  }
                  if (static_cast<std::uint64_t>(progress.bytes.load()) > limits.most_bytes) {
                      return session.close(too_large(limits.most_bytes));
                  }
              }
          }) {}

    static std::string too_large(std::uint64_t most) {
        return "the saved file is larger than " + std::to_string(most >> 20) + " MiB";
    }

  private:
    static constexpr auto kLookAgain = std::chrono::milliseconds(50);
    std::jthread thread_;  // stopped and joined when the watch goes
};

// Why a save failed, in words for the report: never the library's handle,
// a connection that ended as such, and a file that could not be written
// with the system's reason (a full disk says so).
std::string save_failure(const std::string& library_text, int timeout_ms, long long quiet_ms,
                         const fs::path& scratch) {
    std::string text = plain_failure(library_text, timeout_ms, quiet_ms);
    if (std::size_t at = text.find(" (-t)"); at != std::string::npos) {
        text.replace(at, 5, " (timeout_ms)");
    }
    if (library_text.find("Open of the file") != std::string::npos ||
        library_text.find("file") != std::string::npos) {
        // The library does not say why its file failed: a write of our own
        // beside it does.
        fs::path probe = scratch / "space.probe";
        std::FILE* f = std::fopen(probe.string().c_str(), "wb");
        std::string reason;
        if (f == nullptr) {
            reason = std::strerror(errno);
        } else {
            std::string block(64 * 1024, '\0');
            errno = 0;
            bool written = std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
                           std::fflush(f) == 0;
            if (!written) reason = std::strerror(errno != 0 ? errno : EIO);
            std::fclose(f);
        }
        std::error_code ec;
        fs::remove(probe, ec);
        if (!reason.empty()) text += ": " + reason;
    }
    return text;
}

// Saves into the scratch place; false with the reason.
bool save_programs(const Controller& controller, const fs::path& file, const SaveLimits& limits,
                   SaveProgress& progress, std::string* why) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(controller.deadline_ms);
    Session connection;
    if (!connection.open(controller.descriptor, why)) return false;
    std::string programs = join(controller.programs);
    int rc;
    {
        SaveWatch watch(connection, progress, limits, deadline, controller.deadline_ms);
        rc = LumoSave(connection.handle(), file.string().c_str(),
                      programs.empty() ? nullptr : programs.c_str(),
                      controller.qualifier.empty() ? nullptr : controller.qualifier.c_str(),
                      controller.timeout_ms, nullptr, on_progress);
    }
    if (std::string closed = connection.closed_why(); !closed.empty()) {
        *why = closed;
        return false;
    }
    if (rc != 0) {
        *why = save_failure(last_error(connection.handle()), controller.timeout_ms,
                            progress.quiet_ms(), file.parent_path());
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

std::map<std::string, std::string> program_diffs(const SnapshotFiles& before,
                                                 const SnapshotFiles& after,
                                                 const ProgramChanges& changes) {
    std::map<std::string, std::string> diffs;
    auto text = [](const SnapshotFiles& files, const std::string& name) {
        auto at = files.find(std::string(kProgramFolder) + "/" + program_file_name(name));
        return at == files.end() ? std::string() : at->second;
    };
    for (const auto* names : {&changes.added, &changes.removed, &changes.changed}) {
        for (const std::string& name : *names) {
            diffs[name] = unified_diff(text(before, name), text(after, name), name);
        }
    }
    return diffs;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

BackupResult back_up(const Controller& controller, const fs::path& archive,
                     const SaveLimits& limits, const BackupProgress& progress) {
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
        // The save goes into the archive's own scratch place, which every
        // run cleans at its start.
        ScratchPlace scratch(archive / kScratchFolder, controller.name);
        fs::path saved = scratch.path() / kSavedFile;
        if (progress) progress("connecting", 0);
        SaveProgress watched;
        watched.report = &progress;
        ProgressScope scope(&watched);
        std::string why;
        if (!save_programs(controller, saved, limits, watched, &why)) {
            return finish(BackupResult::Outcome::kFailed, to_display(why));
        }
        // A serial save tells no progress before its end.
        if (fs::file_size(saved) > limits.most_bytes) {
            return finish(BackupResult::Outcome::kFailed, SaveWatch::too_large(limits.most_bytes));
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
        if (!result.first) result.diffs = program_diffs(before, after, result.changes);
        bool changed = replace_snapshot(archive, controller.name, after, before);
        return finish(changed ? BackupResult::Outcome::kChanged
                              : BackupResult::Outcome::kUnchanged);
    } catch (const std::exception& e) {
        return finish(BackupResult::Outcome::kFailed, e.what());
    }
}

}  // namespace lumo_tool::backup

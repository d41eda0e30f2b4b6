/*
 * Declares the backup, status and restore subcommands and runs the one the parser chose. The
 * constructor binds the options to members, the parser fills them, and run() hands over to one
 * run_ method and turns what it throws into an exit status. A backup goes through fixed stages:
 * lock and check the archive, save the controllers, set hand edits apart, record the status,
 * commit, push, report, run the hook. From the status record on, a failed stage is noted and told
 * after the report instead of ending the run, so snapshots already written are still reported.
 */
#include "tools/lumo/backup/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "port/console.h"
#include "port/hook_process.h"
#include "port/open_file_limit.h"
#include "port/run_identity.h"
#include "port/stop_signals.h"
#include "tools/lumo/backup/archive_lock.h"
#include "tools/lumo/backup/git_archive.h"
#include "tools/lumo/backup/inventory.h"
#include "tools/lumo/backup/live_view.h"
#include "tools/lumo/backup/program_files.h"
#include "tools/lumo/backup/report.h"
#include "tools/lumo/backup/restore.h"
#include "tools/lumo/backup/run_report.h"
#include "tools/lumo/backup/runner.h"
#include "tools/lumo/backup/snapshot.h"
#include "tools/lumo/backup/status_record.h"
#include "tools/lumo/exit_status.h"

namespace lumo_tool::backup {

namespace fs = std::filesystem;

namespace {

constexpr int kFailed = kExitFailed;
constexpr int kUsage = kExitUsage;
constexpr int kMostJobs = 1024;

// Flushes standard output first, so that the message comes after what was already printed when
// both go to one place. Returns status so that a caller can write "return fail(...)".
int fail(int status, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumo: %s\n", text.c_str());
    return status;
}

// A job holds a socket, its epoll set and the file it writes, and the
// process needs some for itself: -j stays within the open-file limit
// (raised to the hard limit first) rather than failing half the plant with
// "Too many open files".
constexpr long kFilesPerJob = 4;
constexpr long kFilesOfTheProcess = 64;

int jobs_within_limits(int asked, std::size_t controllers) {
    long limit = port::raise_open_file_limit();
    // With a limit of 1024 this gives (1024 - 64) / 4 = 240 jobs. A limit too small for even one
    // job still gives 1.
    long most = std::max(1L, (limit - kFilesOfTheProcess) / kFilesPerJob);
    // With no more controllers than most, the saves running at once stay within the limit whatever
    // -j says, so the number is left alone without a message.
    if (asked <= most || static_cast<std::size_t>(most) >= controllers) return asked;
    std::fprintf(stderr, "lumo: -j %d lowered to %ld: the open-file limit is %ld\n", asked, most,
                 limit);
    return static_cast<int>(most);
}

// A file written whole or not at all: a reader (the textfile collector)
// never sees half of it.
void write_text_file(const std::string& path, const std::string& text) {
    // The new file lies beside the old one, so the rename stays within one file system and
    // replaces the old file in a single step.
    std::string fresh = path + ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test, because buffered text may reach the disk only now and a full
        // disk would show only here.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + fresh);
    }
    fs::rename(fresh, path);
}

// The hook gets the report with the diffs on its standard input; whatever
// becomes of it is told, and never changes the run's exit status.
void run_after_hook(const std::vector<std::string>& argv, const std::string& report,
                    int timeout_s) {
    // The range check on --hook-timeout, at most 86400, keeps the milliseconds within an int.
    port::HookOutcome o = port::run_hook(argv, report, timeout_s * 1000);
    // For a hook given by --hook the last word is the command text itself, which tells more than
    // "/bin/sh". argv must not be empty.
    std::string what = "the hook " + argv.back();
    std::string problem;
    // The first cause that applies is told. The time-out comes before the signal, so a hook ended
    // for taking too long is reported as that even when a signal is noted too.
    if (!o.started)
        problem = "did not start: " + o.error;
    else if (o.timed_out)
        problem = "was ended after " + std::to_string(timeout_s) + " s (--hook-timeout)";
    else if (o.signal != 0)
        problem = "was ended by signal " + std::to_string(o.signal);
    else if (o.exit_code != 0)
        problem = "failed with exit status " + std::to_string(o.exit_code);
    else if (o.input_unread)
        problem = "did not read the whole report";
    if (!problem.empty()) std::fprintf(stderr, "lumo: %s %s\n", what.c_str(), problem.c_str());
}

// A program "changed" whose new file holds what the last commit holds was
// edited by hand in the archive, not at the controller: the run put it
// back, and says so instead of reporting a change of the controller.
void separate_hand_edits(std::vector<BackupResult>& results, const fs::path& archive,
                         GitArchive& repository) {
    // A path that HEAD lacks, or a HEAD that cannot be read, gives nullopt rather than ending the
    // run.
    auto committed = [&](const std::string& path) -> std::optional<std::string> {
        try {
            return repository.read("HEAD", path);
        } catch (const GitError&) {
            return std::nullopt;
        }
    };
    auto on_disk = [&](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(archive / path, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (BackupResult& r : results) {
        // A first snapshot has nothing earlier to have been edited, and the other outcomes claim
        // no change.
        if (r.outcome != BackupResult::Outcome::kChanged || r.first) continue;
        for (auto* names : {&r.changes.added, &r.changes.removed, &r.changes.changed}) {
            std::erase_if(*names, [&](const std::string& name) {
                std::string path = r.name + "/" + kProgramFolder + "/" + program_file_name(name);
                // Two missing files compare equal as well: a program file put into the archive by
                // hand is removed by the run, is not in HEAD either, and so counts as an edit. A
                // file deleted by hand and written back matches HEAD in the same way.
                if (committed(path) != on_disk(path)) return false;
                // The predicate runs once for each name, so the name moves from the changes to
                // edited exactly once, and its diff goes with it.
                r.edited.push_back(name);
                r.diffs.erase(name);
                return true;
            });
        }
        std::string whole = r.name + "/" + kWholeFile;
        // The whole file must match HEAD too: it can differ while no program does, and that is
        // still a change of the controller.
        if (!r.changes.any() && committed(whole) == on_disk(whole)) {
            r.outcome = BackupResult::Outcome::kUnchanged;
        }
    }
}

// The inventory, the first argument of every subcommand.
void add_inventory(CLI::App* command, std::string& inventory) {
    // CLI11 keeps a reference to inventory and writes to it during the parse, so the string must
    // outlive that.
    command->add_option("inventory", inventory, "the inventory, a TOML file")
        ->required()
        ->check(CLI::ExistingFile);
}

// Which of the inventory's controllers, by name or tag. One value per
// occurrence: "--name a INVENTORY" must not take the inventory.
void add_selection(CLI::App* command, std::vector<std::string>& names,
                   std::vector<std::string>& tags) {
    command->add_option("--name", names, "only this controller (repeatable)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    command->add_option("--tag", tags, "only controllers with this tag (repeatable)")
        ->type_name("TAG")
        ->allow_extra_args(false);
}

}  // namespace

// The options are bound to this object's own members, so it must stay in place until the command
// line is parsed. The three subcommands share inventory_, and their App pointers belong to app.
Commands::Commands(CLI::App& app) {
    backup_ = app.add_subcommand(
        "backup", "save every controller of an inventory into a versioned archive, concurrently");
    add_inventory(backup_, inventory_);
    backup_->add_option("-o,--archive", archive_, "the archive folder, one folder per controller")
        ->required()
        ->type_name("DIR");
    // The default shown in the help is read from jobs_ at this moment, so it follows the initial
    // value in the class.
    backup_->add_option("-j,--jobs", jobs_, "controllers saved at once")
        ->capture_default_str()
        ->check(CLI::Range(1, kMostJobs))
        ->type_name("N");
    add_selection(backup_, names_, tags_);
    // Git is the default, so run_backup decides by no_git_; the exclusion makes the parser refuse
    // both flags together.
    auto* git = backup_->add_flag("--git", git_,
                                  "commit each run into a git repository at DIR, creating it "
                                  "(the default)");
    backup_->add_flag("--no-git", no_git_, "do not commit, even when DIR is a repository")
        ->excludes(git);
    backup_->add_flag("--json", json_, "report in JSON instead of the table");
    backup_
        ->add_option("--push", push_,
                     "push to this git remote (a name or a URL) after each run, instead of the "
                     "inventory's push")
        ->type_name("REMOTE");
    // The upper bound also keeps the wait in milliseconds, at most 86400000, within an int. With 0
    // the lock is tried once.
    backup_
        ->add_option("--lock-wait", lock_wait_s_,
                     "how long to wait for another run of the same archive to end")
        ->capture_default_str()
        ->check(CLI::Range(0, 86400))
        ->type_name("SECONDS");

    backup_
        ->add_option("--hook", hook_,
                     "after the run, run this command by /bin/sh -c with the JSON report and "
                     "the diffs on its standard input, instead of the inventory's after_run")
        ->type_name("CMD");
    backup_->add_option("--hook-timeout", hook_timeout_s_, "how long the hook may run")
        ->capture_default_str()
        ->check(CLI::Range(1, 86400))
        ->type_name("SECONDS");
    backup_
        ->add_option("--report", report_file_,
                     "also write the report for people: a page (FILE.html) or text (any other)")
        ->type_name("FILE");
    backup_->add_flag("--only-failed", only_failed_,
                      "only the controllers that failed in the last recorded run");

    status_ = app.add_subcommand(
        "status", "the backup status of every controller, from the archive's status record");
    add_inventory(status_, inventory_);
    // The folder must exist here, unlike for backup, which creates it.
    status_->add_option("-o,--archive", archive_, "the archive folder")
        ->required()
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR");
    // Kept as text and read by run_status, which can then quote it in its messages.
    status_
        ->add_option("--max-age", max_age_,
                     "exit 1 when a controller's last good backup is older (2d, 36h, 90m)")
        ->type_name("AGE");
    status_
        ->add_option("--prometheus", prometheus_,
                     "also write the figures for a node exporter's textfile collector")
        ->type_name("FILE");
    add_selection(status_, names_, tags_);

    restore_ = app.add_subcommand("restore", "load a controller's snapshot back into it");
    add_inventory(restore_, inventory_);
    // Positional words are filled in the order they are added: the inventory, then the name, and
    // what remains are programs.
    restore_->add_option("name", controller_, "the controller")->required();
    restore_->add_option("programs", programs_, "only these programs (default: the whole file)");
    restore_->add_option("-o,--archive", archive_, "the archive folder")
        ->required()
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR");
    restore_->add_option("--from", from_, "the snapshot at this git revision, e.g. HEAD~1")
        ->type_name("REV");
    restore_->add_flag("--dry-run", dry_run_,
                       "connect and tell what would be loaded; send nothing else");
    restore_->add_flag("--no", keep_,
                       "keep the controller's programs of the same name (answer no when it "
                       "asks to replace one)");
}

// To be asked before run(), which takes a command line with neither status nor backup for a
// restore.
bool Commands::chosen() const {
    return backup_->parsed() || restore_->parsed() || status_->parsed();
}

// The three named exceptions mean that the inventory, the repository's state or the lock stopped
// the run, which is exit status 2; anything else is 1. They must stay ahead of std::exception,
// which would catch them first.
int Commands::run() {
    try {
        if (status_->parsed()) return run_status();
        return backup_->parsed() ? run_backup() : run_restore();
    } catch (const InventoryError& e) {
        return fail(kUsage, e.what());
    } catch (const GitStateError& e) {
        return fail(kUsage, e.what());
    } catch (const ArchiveInUse& e) {
        return fail(kUsage, e.what());
    } catch (const std::exception& e) {
        return fail(kFailed, e.what());
    }
}

int Commands::run_backup() {
    Inventory inventory = read_inventory(inventory_);
    std::vector<Controller> controllers = select_controllers(inventory.controllers, names_, tags_);
    // A remote on the command line replaces the inventory's. The clash with --no-git is tested on
    // the result, so it is also found when the push comes from the inventory.
    std::string push = push_.empty() ? inventory.push : push_;
    if (!push.empty() && no_git_) return fail(kUsage, "a push needs git: leave out --no-git");
    // A stop asked for ends the running saves; the run still cleans up,
    // commits what was saved and reports.
    port::catch_stop_signals();
    fs::path archive(archive_);
    // Declared before repository and so destroyed after it: the lock is let go only when the
    // repository is closed.
    std::unique_ptr<ArchiveLock> lock;
    std::unique_ptr<GitArchive> repository;
    StatusRecord status;
    // Everything before the first controller is touched: what fails here is
    // the archive's state.
    try {
        // The order matters: the lock file lies inside the archive, so the folder comes first, and
        // the scratch place may be cleaned only under the lock, since another run could be saving
        // into it.
        fs::create_directories(archive);
        lock = std::make_unique<ArchiveLock>(archive, lock_wait_s_ * 1000);
        clean_scratch(archive);
        if (!no_git_) {
            repository = std::make_unique<GitArchive>(archive, true);
            repository->check_on_branch();
        }
        // Read under the lock, because this copy is updated and written back after the saves.
        status = read_status(archive);
    } catch (const std::exception& e) {
        return fail(kUsage, e.what());
    }
    if (only_failed_) {
        // An empty start time stands for no recorded run, which is told apart from a run without
        // failures.
        if (status.last_run_started.empty()) {
            return fail(kUsage, "no run recorded in " + (archive / kStatusJson).string() +
                                    " (--only-failed)");
        }
        // This narrows what --name and --tag selected: with A and B failed last time and B and C
        // selected, only B is saved.
        std::erase_if(controllers, [&](const Controller& c) {
            return std::find(status.last_run_failed.begin(), status.last_run_failed.end(),
                             c.name) == status.last_run_failed.end();
        });
        if (controllers.empty()) {
            std::printf("no controller failed in the last run (%s)\n",
                        status.last_run_finished.c_str());
            // Leaves before record_run, so the record of the last run stays as it is.
            return kExitDone;
        }
    }

    // Taken after the lock, so the time spent waiting for another run is not counted.
    auto started = std::chrono::system_clock::now();
    std::vector<BackupResult> results;
    {
        // The view and the redirection last only for this block: both must be gone before the
        // report is printed, or it would not reach standard output.
        std::unique_ptr<LiveView> view;
        if (port::stderr_is_terminal()) view = std::make_unique<LiveView>(controllers.size());
        // Standard output carries the report alone: whatever the library
        // prints while the sessions run goes to standard error.
        port::OutputAside aside(true);
        int jobs = jobs_within_limits(jobs_, controllers.size());
        SaveLimits limits;
        // The function is handed over, not its answer, so that running saves can ask again and
        // again.
        limits.stop_requested = port::stop_signalled;
        results = run_backups(controllers, archive, jobs, limits, view.get());
    }
    // Must come before the commit, which moves HEAD, and before record_run, so that the record and
    // the report see the corrected outcomes.
    if (repository) separate_hand_edits(results, archive, *repository);
    CommitOutcome commit;
    commit.asked = repository != nullptr;
    std::vector<std::string> failures;  // told after the report
    bool any_failed = false;
    for (const BackupResult& r : results) any_failed |= r.outcome == BackupResult::Outcome::kFailed;
    std::string run_by = port::user_name() + "@" + port::host_name();
    // The status is recorded after every run, one where controllers only
    // failed too, and goes into the run's commit.
    bool status_written = false;
    try {
        // Written ahead of the commit so that the commit can contain it. A failure here costs exit
        // status 1 but not the commit of the snapshots.
        record_run(status, results, started, std::chrono::system_clock::now(), {});
        write_status(archive, status);
        status_written = true;
    } catch (const std::exception& e) {
        failures.push_back(std::string("the status was not recorded: ") + e.what());
    }
    if (repository) {
        std::vector<std::string> paths;
        // A failed controller's folder stays as the last commit holds it,
        // whatever happened to it on disk.
        for (const BackupResult& r : results) {
            if (r.outcome != BackupResult::Outcome::kFailed) paths.push_back(r.name);
        }
        // After a failed write the two status files are left out, since they may not describe this
        // run.
        if (status_written) paths.insert(paths.end(), {kStatusJson, kStatusMarkdown});
        try {
            commit.id = repository->commit(paths, commit_message(results, run_by));
        } catch (const GitError& e) {
            // The snapshots are written; the report still tells about them.
            failures.push_back(e.what());
            commit.failed = true;
        }
        // The record names the commit of each snapshot changed in it: known
        // only now, it is kept on disk and goes into the next run's commit.
        if (status_written && !commit.id.empty()) {
            try {
                for (const BackupResult& r : results) {
                    // Controllers without a change keep the commit noted earlier, the one that
                    // holds their present snapshot.
                    if (r.outcome == BackupResult::Outcome::kChanged) {
                        status.controllers[r.name].snapshot_commit = commit.id;
                    }
                }
                write_status(archive, status);
            } catch (const std::exception& e) {
                failures.push_back(std::string("the status was not recorded: ") + e.what());
            }
        }
    }
    // Not tied to a new commit id: a run that changed nothing still pushes commits that an earlier
    // push left behind. A failed commit skips the push.
    if (repository && !push.empty() && !commit.failed) {
        try {
            repository->push(push);
            commit.pushed_to = push;
        } catch (const GitError& e) {
            // The commit stays; the next run pushes it.
            failures.push_back(e.what());
            commit.push_failed = true;
        }
    }
    // Printed only now because the report also tells how the commit and the push went.
    std::fputs((json_ ? report_json(results, commit) : report_table(results, commit)).c_str(),
               stdout);
    std::fflush(stdout);
    if (!report_file_.empty()) {
        // "page.html" and "page.htm" give a page, "page.txt" gives text. The length test comes
        // first, since substr with a start below zero would wrap around and throw.
        bool html =
            report_file_.size() >= 5 && (report_file_.substr(report_file_.size() - 5) == ".html" ||
                                         report_file_.substr(report_file_.size() - 4) == ".htm");
        try {
            write_text_file(report_file_, html ? html_report(results, commit, status)
                                               : text_report(results, commit, status));
        } catch (const std::exception& e) {
            failures.push_back(std::string("the report was not written: ") + e.what());
        }
    }
    // Only the messages are wanted here; the exit status is worked out below from the list itself.
    for (const std::string& f : failures) fail(kFailed, f);
    // An interruption outranks failed controllers in the exit status, and the hook is not run
    // after one.
    if (port::stop_signalled()) return fail(kExitInterrupted, "interrupted");
    std::vector<std::string> hook = inventory.after_run;
    // The inventory gives a list of words to run directly; --hook gives one text, which needs a
    // shell to take it apart.
    if (!hook_.empty()) hook = {"/bin/sh", "-c", hook_};
    // The hook gets JSON whether or not --json was given.
    if (!hook.empty()) run_after_hook(hook, report_json(results, commit, true), hook_timeout_s_);
    // Any failed controller or any noted failure, be it of the status, commit, push or report
    // file, gives 1.
    return any_failed || !failures.empty() ? kFailed : kExitDone;
}

// Answers from the archive's record alone and takes no lock, so it does not wait for a running
// backup.
int Commands::run_status() {
    std::vector<Controller> controllers =
        select_controllers(read_inventory(inventory_).controllers, names_, tags_);
    // A negative age stands for no limit here, and is also how parse_age tells that it could not
    // read the text.
    std::int64_t max_age = -1;
    if (!max_age_.empty()) {
        max_age = parse_age(max_age_);
        if (max_age < 0) {
            return fail(kUsage, "--max-age " + max_age_ + ": not an age (2d, 36h, 90m, 45s)");
        }
    }
    StatusRecord status;
    try {
        status = read_status(archive_);
    } catch (const std::exception& e) {
        return fail(kUsage, e.what());
    }
    std::vector<std::string> names;
    for (const Controller& c : controllers) names.push_back(c.name);
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::vector<std::string> stale;
    // The call also fills stale, which decides the exit status further down.
    std::fputs(status_table(status, names, now, max_age, &stale).c_str(), stdout);
    std::fflush(stdout);
    // Written before stale backups are judged, so that the collector gets its figures also when
    // the command ends with 1.
    if (!prometheus_.empty()) {
        try {
            write_text_file(prometheus_, prometheus_text(status, names));
        } catch (const std::exception& e) {
            return fail(kFailed, e.what());
        }
    }
    if (!stale.empty()) {
        std::string list;
        for (const std::string& n : stale) list += (list.empty() ? "" : ", ") + n;
        return fail(kFailed, "no good backup within " + max_age_ + ": " + list);
    }
    return kExitDone;
}

// Selects by the one name given and passes the options on unchanged; front() relies on the
// selection not being empty.
int Commands::run_restore() {
    std::vector<Controller> controllers =
        select_controllers(read_inventory(inventory_).controllers, {controller_}, {});
    RestoreRequest request;
    request.archive = archive_;
    request.from = from_;
    request.programs = programs_;
    request.keep = keep_;
    request.dry_run = dry_run_;
    // The namespace is spelled out because the plain name would find this method, which takes no
    // arguments, instead of the free function.
    return backup::run_restore(controllers.front(), request);
}

}  // namespace lumo_tool::backup

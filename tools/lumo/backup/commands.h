// The tool's backup and restore subcommands:
//   lumo backup INVENTORY -o DIR [-j N] [--name NAME ...] [--tag TAG ...]
//               [--git | --no-git] [--json]
//   lumo status INVENTORY -o DIR [--max-age AGE] [--prometheus FILE]
//   lumo restore INVENTORY NAME -o DIR [--from REV] [--no] [--dry-run]
//               [PROGRAMS ...]
// Exit statuses as tools/lumo/exit_status.h has them: 0 every controller
// saved (status: none stale), 1 some failed, a commit or push failed (status:
// a backup is stale), 2 the command line, the inventory or the archive's
// state stopped the run before any controller was touched, 130 interrupted.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace lumo_tool::backup {

class Commands {
  public:
    // Adds both subcommands to app.
    explicit Commands(CLI::App& app);

    // True when the parsed command line chose one of them.
    bool chosen() const;
    // Runs the chosen one; its exit status.
    int run();

  private:
    int run_backup();
    int run_restore();
    int run_status();

    CLI::App* backup_ = nullptr;
    CLI::App* restore_ = nullptr;
    CLI::App* status_ = nullptr;
    std::string inventory_;
    std::string archive_;
    int jobs_ = 8;
    std::vector<std::string> names_;
    std::vector<std::string> tags_;
    bool git_ = false;
    bool no_git_ = false;
    bool json_ = false;
    int lock_wait_s_ = 600;
    std::string push_;
    bool only_failed_ = false;
    std::string hook_;
    std::string report_file_;
    int hook_timeout_s_ = 60;
    std::string max_age_;
    std::string prometheus_;

    std::string controller_;
    std::string from_;
    std::vector<std::string> programs_;
    bool keep_ = false;
    bool dry_run_ = false;
};

}  // namespace lumo_tool::backup

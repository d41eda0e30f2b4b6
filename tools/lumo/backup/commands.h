// The tool's backup and restore subcommands:
//   lumo backup INVENTORY -o DIR [-j N] [--name NAME ...] [--tag TAG ...]
//               [--git | --no-git] [--json]
//   lumo restore INVENTORY NAME -o DIR [--from REV] [--no] [--dry-run]
//               [PROGRAMS ...]
// Exit status: 0 all done, 1 a controller failed, 2 a bad inventory or
// command line.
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

    CLI::App* backup_ = nullptr;
    CLI::App* restore_ = nullptr;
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

    std::string controller_;
    std::string from_;
    std::vector<std::string> programs_;
    bool keep_ = false;
    bool dry_run_ = false;
};

}  // namespace lumo_tool::backup

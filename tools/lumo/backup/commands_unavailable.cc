// backup and restore in a build without their libraries (the Windows build:
// libgit2 cannot be had for it from the build machine's packages). The
// subcommands are there, so that they say why they cannot run instead of
// being unknown.
#include <cstdio>

#include "tools/lumo/backup/commands.h"
#include "tools/lumo/exit_status.h"

namespace lumo_tool::backup {

namespace {

constexpr char kUnavailable[] =
    "not available in this build of lumo (it has no libgit2 and toml++)";

}  // namespace

Commands::Commands(CLI::App& app) {
    backup_ = app.add_subcommand("backup",
                                 std::string("save controllers into an archive: ") + kUnavailable);
    restore_ = app.add_subcommand(
        "restore", std::string("load a controller's snapshot back: ") + kUnavailable);
    // Whatever follows is taken, so that the reason is what the person reads.
    for (CLI::App* command : {backup_, restore_}) {
        command->allow_extras();
        command->add_option("arguments", programs_);
    }
}

bool Commands::chosen() const {
    return backup_->parsed() || restore_->parsed();
}

int Commands::run() {
    std::fflush(stdout);
    std::fprintf(stderr, "lumo: %s: %s\n", backup_->parsed() ? "backup" : "restore", kUnavailable);
    return kExitUsage;
}

}  // namespace lumo_tool::backup

// The exit statuses of every lumo subcommand, one word each, so that a
// script can tell the outcomes apart:
//   0   done (a command the controller refuses is still a successful call)
//   1   a transfer, a save or a load failed, or the controller rejected a
//       program; for backup, some controller failed, a push failed, or
//       status found a stale backup
//   2   the command line, a local file, the inventory or the archive's state
//       was wrong: nothing was sent to a controller
//   3   the controller could not be reached, or the connection was lost
//   4   the controller did not answer in time
//   130 interrupted (Ctrl-C, SIGINT, SIGTERM), as a shell reports it
#ifndef LUMO_TOOLS_LUMO_EXIT_STATUS_H_
#define LUMO_TOOLS_LUMO_EXIT_STATUS_H_

namespace lumo_tool {

enum ExitStatus : int {
    kExitDone = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitNoConnection = 3,
    kExitTimeout = 4,
    kExitInterrupted = 130,
};

}  // namespace lumo_tool

#endif  // LUMO_TOOLS_LUMO_EXIT_STATUS_H_

// Load and save as the tool runs them: the controller's lines shown on
// standard output, its questions answered by --yes/--no, the library's
// tables or the person, progress on standard error, and Ctrl-C closing the
// session so that the transfer ends at once.
#pragma once

#include <string>

#include "tools/lumo/progress.h"
#include "tools/lumo/yes_no.h"

namespace lumo_tool {

class Connection;

struct TransferRequest {
    std::string file;
    std::string programs;   // save only; empty: all
    std::string qualifier;  // the LOAD/SAVE option text, e.g. "/Q"
    int timeout_ms = 5000;
    bool ask = false;              // the person answers the controller's questions
    YesNo yes_no = YesNo::kUnset;  // answers the yes/no questions
    Progress::Mode progress = Progress::Mode::kLines;
};

// kFailed: the transfer failed, or the controller rejected a program of a
// load; kTimedOut: the controller stopped answering; kConnectionLost: the
// connection ended, or the session was closed.
enum class TransferOutcome { kDone, kFailed, kTimedOut, kConnectionLost, kInterrupted };

// The exit status of the tool for the outcome (exit_status.h).
int exit_status(TransferOutcome outcome);

// Runs the transfer on the connection. On failure *error holds one line
// for a person. A save that succeeds but writes no file (the controller had
// nothing to save) is a failure whose text is the controller's message; so
// is a load during which the controller reported an error (a program it
// would not take). After kInterrupted the session is closed.
TransferOutcome run_load(Connection& connection, const TransferRequest& request,
                         std::string* error);
TransferOutcome run_save(Connection& connection, const TransferRequest& request,
                         std::string* error);

}  // namespace lumo_tool

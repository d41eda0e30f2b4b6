// Who runs this process, and where: for records that say which run wrote
// them (a commit message, a lock's owner).
#pragma once

#include <string>

namespace port {

// The machine's host name; "unknown host" when the system gives none.
std::string host_name();
// The name of the user the process runs as; the user number when the
// system has no name for it.
std::string user_name();
long process_id();

}  // namespace port

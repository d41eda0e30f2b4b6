// How many files the process may hold open at once.
#pragma once

namespace port {

// Raises the soft limit of open files to the hard one where it is lower,
// and returns the limit now in force (a large number when there is none).
long raise_open_file_limit();

}  // namespace port

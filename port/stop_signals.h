// A long unattended run asked to stop: SIGINT (Ctrl-C) and SIGTERM (what a
// service manager sends) set a flag instead of ending the process, so that
// the run can end its work and clean up first.
#pragma once

namespace port {

// From now on both signals set the flag; SIGPIPE is ignored, so that a
// child that stops reading its input makes a write fail instead of ending
// the process.
void catch_stop_signals();
// True once either signal came.
bool stop_signalled();
// The signal that came first, 0 for none.
int stop_signal_number();

}  // namespace port

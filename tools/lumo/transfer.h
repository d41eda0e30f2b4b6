// Load and save as the tool runs them: the controller's lines shown, its
// questions answered by the library's tables or by the person, progress
// shown as it goes.
#pragma once

#include <string>

namespace lumo_tool {

struct TransferRequest {
    std::string file;
    std::string programs;   // save only; empty: all
    std::string qualifier;  // the LOAD/SAVE option text, e.g. "/Q"
    int timeout_ms = 5000;
    bool ask = false;  // the person answers the controller's questions
    bool progress_bar = false;
};

// Runs the transfer on handle; false with *error (one line) on failure. A
// save that succeeds but writes no file (the controller had nothing to save)
// is a failure whose text is the controller's message.
bool run_load(void* handle, const TransferRequest& request, std::string* error);
bool run_save(void* handle, const TransferRequest& request, std::string* error);

}  // namespace lumo_tool

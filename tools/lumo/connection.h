// One session of the tool: the controller (or a qorsim of our own) and the
// communication log, closed in the destructor.
#pragma once

#include <memory>
#include <string>

#include "tools/lumo/sim_launcher.h"

namespace lumo_tool {

// The library's failure text for handle (nullptr: the library's own).
std::string last_error(void* handle);
// The controller's message for its current error, without its line end, in
// *text; false with the library's failure text there instead.
bool qor_error(void* handle, int timeout_ms, std::string* text);

class Connection {
  public:
    // Connects to descriptor; with sim set, to a qorsim started for this run.
    // nullptr and *error (the library's text) on failure.
    static std::unique_ptr<Connection> open(const std::string& descriptor,
                                            std::unique_ptr<SimLauncher> sim,
                                            const std::string& log_file, std::string* error);
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void* handle() const { return handle_; }
    std::string error() const { return last_error(handle_); }

  private:
    Connection(std::unique_ptr<SimLauncher> sim, void* handle, bool logging)
        : sim_(std::move(sim)), handle_(handle), logging_(logging) {}

    std::unique_ptr<SimLauncher> sim_;  // outlives the session
    void* handle_;
    bool logging_;
};

}  // namespace lumo_tool

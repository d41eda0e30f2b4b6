// One session of the tool: the controller (or a qorsim of our own) and the
// communication log, closed in the destructor, or earlier from another
// thread when the person presses Ctrl-C during a transfer.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tools/lumo/sim_launcher.h"

namespace lumo_tool {

// The library's failure text for handle (nullptr: the library's own).
std::string last_error(void* handle);
// The controller's message for its current error, without its line ends, in
// *text; false with the library's failure text there instead.
bool qor_error(void* handle, int timeout_ms, std::string* text);

// The TCP descriptor with connect_ms as the time allowed for the connection
// and again for the login, where the descriptor gives none of its own
// ("TCP host" or "TCP host PORT"); any other descriptor as it is.
std::string with_connect_timeout(const std::string& descriptor, int connect_ms);

// What a session is opened with.
struct SessionTarget {
    std::string descriptor;
    int connect_timeout_ms = -1;  // -1: the descriptor's, or the library's 10000
    std::string log_file;         // empty: no log
    bool verbose = false;         // failures carry the library's own text
};

class Connection {
  public:
    // Connects to target.descriptor; with sim set, to a qorsim started for
    // this run. nullptr and *error (one line for a person) on failure, and
    // *status, when given, the exit status that says why (exit_status.h).
    static std::unique_ptr<Connection> open(const SessionTarget& target,
                                            std::unique_ptr<SimLauncher> sim, std::string* error,
                                            int* status = nullptr);
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The session's handle; null once it is closed.
    void* handle() const;
    bool is_open() const { return handle() != nullptr; }
    // Whether the session runs over a serial line.
    bool is_serial() const;
    const std::string& descriptor() const { return descriptor_; }
    bool verbose() const { return target_.verbose; }
    // The library's failure text of the session.
    std::string error_text() const { return last_error(handle()); }

    // Ends the session. Safe from another thread while a call on it runs:
    // the library ends that call.
    void close();
    // Closes the session if it is open and opens it again; false and *error
    // when that failed (the session then stays closed).
    bool reopen(std::string* error);

  private:
    Connection(const SessionTarget& target, std::unique_ptr<SimLauncher> sim)
        : target_(target), sim_(std::move(sim)) {}

    // Opens a session on descriptor_; false, *error and *status on failure.
    bool connect(std::string* error, int* status);

    SessionTarget target_;
    std::unique_ptr<SimLauncher> sim_;  // outlives the session
    std::string descriptor_;            // the controller's, or the simulator's
    mutable std::mutex lock_;           // guards handle_ against a close from another thread
    void* handle_ = nullptr;
};

}  // namespace lumo_tool

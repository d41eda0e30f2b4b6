/*
 * Opens and closes a controller session and keeps its handle where two threads can reach it.
 * Connection::open settles the descriptor once, either the simulator's or the target's with a
 * connect time added, and connect turns it into a handle or into a cause and an exit status.
 * reopen goes through connect again with that same descriptor. The lock is held to read or swap
 * the handle, not during the library's connect and disconnect calls.
 */
#include "tools/lumo/connection.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "lumo.h"
#include "port/console.h"
#include "tools/lumo/connect_diagnosis.h"
#include "tools/lumo/exit_status.h"
#include "tools/lumo/failure_text.h"
#include "tools/lumo/terminal_text.h"

namespace lumo_tool {

std::string last_error(void* handle) {
    // The buffer starts zeroed, so the result is an empty text if the library writes nothing.
    char text[1024] = {};
    LumoGetLastError(handle, text, sizeof text);
    return text;
}

bool qor_error(void* handle, int timeout_ms, std::string* text) {
    char message[1024] = {};
    if (LumoGetQorError(handle, message, sizeof message, timeout_ms) != 0) {
        *text = last_error(handle);
        return false;
    }
    // The controller ends its message with CR LF pairs.
    *text = message;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' '))
        text->pop_back();
    *text = to_display(*text);
    return true;
}

std::string with_connect_timeout(const std::string& descriptor, int connect_ms) {
    std::istringstream in(descriptor);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const bool tcp = !words.empty() && (words[0] == "TCP" || words[0] == "tcp");
    if (connect_ms < 0 || !tcp || words.size() < 2 || words.size() > 3) return descriptor;
    // The fields go by position, so the port has to be filled in before the time: "TCP robot1"
    // with 3000 becomes "TCP robot1 23 3000".
    if (words.size() == 2) return descriptor + " 23 " + std::to_string(connect_ms);
    const std::string& port = words[2];
    // A third word that is not all digits is not taken for a port, so no time is appended after
    // it.
    if (port.find_first_not_of("0123456789") != std::string::npos) return descriptor;
    return descriptor + " " + std::to_string(connect_ms);
}

std::unique_ptr<Connection> Connection::open(const SessionTarget& target,
                                             std::unique_ptr<SimLauncher> sim, std::string* error,
                                             int* status) {
    std::unique_ptr<Connection> connection(new Connection(target, std::move(sim)));
    connection->descriptor_ =
        connection->sim_ ? connection->sim_->descriptor()
                         : with_connect_timeout(target.descriptor, target.connect_timeout_ms);
    int why = kExitDone;
    if (!connection->connect(error, &why)) {
        if (status != nullptr) *status = why;
        return nullptr;
    }
    return connection;
}

bool Connection::connect(std::string* error, int* status) {
    void* handle = nullptr;
    int rc;
    const auto started = std::chrono::steady_clock::now();
    {
        // The session's receiver thread starts here: Ctrl-C stays ours. A
        // controller library that cannot be loaded is reported on standard
        // output by the library; ours carries the controller's output alone,
        // and the tool says what went wrong itself.
        port::InterruptsHeld held;
        port::OutputAside diagnostics(target_.verbose);
        rc = LumoConnect(descriptor_.c_str(), &handle);
    }
    if (rc != 0) {
        // A failed connect leaves no session to ask, hence the null handle. The text and the
        // elapsed time are both taken before diagnose_connect runs, so its own attempts change
        // neither.
        std::string library_text = last_error(nullptr);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        bool descriptor_wrong = false;
        *error = with_library_text(
            diagnose_connect(descriptor_, library_text, elapsed.count(), &descriptor_wrong),
            library_text, target_.verbose);
        *status = descriptor_wrong ? kExitUsage : kExitNoConnection;
        return false;
    }
    if (!target_.log_file.empty()) LumoStartLog(handle, target_.log_file.c_str());
    std::lock_guard<std::mutex> guard(lock_);
    // The handle is published last, after the log has started; until then handle() gives null.
    handle_ = handle;
    return true;
}

Connection::~Connection() {
    close();
}

void* Connection::handle() const {
    std::lock_guard<std::mutex> guard(lock_);
    return handle_;
}

bool Connection::is_serial() const {
    return descriptor_.compare(0, 3, "COM") == 0 || descriptor_.compare(0, 3, "com") == 0;
}

void Connection::close() {
    void* handle;
    {
        // Taking the handle and clearing it is one locked step, so of two threads that close at
        // once one gets the handle and the other gets null, and the session is disconnected once.
        std::lock_guard<std::mutex> guard(lock_);
        handle = handle_;
        handle_ = nullptr;
    }
    // Ending the session ends its log as well.
    if (handle != nullptr) LumoDisconnect(handle);
}

bool Connection::reopen(std::string* error) {
    close();
    int status = kExitDone;
    return connect(error, &status);
}

}  // namespace lumo_tool

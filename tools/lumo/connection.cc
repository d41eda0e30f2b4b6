#include "tools/lumo/connection.h"

#include "lumo.h"
#include "tools/lumo/terminal_text.h"

namespace lumo_tool {

std::string last_error(void* handle) {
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
    *text = to_display(message);
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return true;
}

std::unique_ptr<Connection> Connection::open(const std::string& descriptor,
                                             std::unique_ptr<SimLauncher> sim,
                                             const std::string& log_file, std::string* error) {
    const std::string& target = sim ? sim->descriptor() : descriptor;
    void* handle = nullptr;
    if (LumoConnect(target.c_str(), &handle) != 0) {
        *error = last_error(nullptr);
        return nullptr;
    }
    bool logging = !log_file.empty();
    if (logging) LumoStartLog(handle, log_file.c_str());
    return std::unique_ptr<Connection>(new Connection(std::move(sim), handle, logging));
}

Connection::~Connection() {
    if (logging_) LumoStopLog(handle_);
    LumoDisconnect(handle_);
}

}  // namespace lumo_tool

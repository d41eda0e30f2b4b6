// Running terminal commands.
#include <cstring>

#include "exports/boundary.h"
#include "exports/lumo_app.h"

extern "C" int32_t LUMO_STDCALL LumoCommand(void* handle, const char* command, char* result,
                                            int32_t result_size, int32_t timeout) {
    Session* session = theApp.find(handle);
    if (session == nullptr) {
        set_last_error(not_found_text("LumoCommand", handle));
        return -1;
    }
    auto report = [session](const std::string& text) { set_error_text(session->error, text); };
    return guarded("LumoCommand() ", report, [&]() -> std::int32_t {
        if (result == nullptr || result_size <= 0) {
            // Without a buffer nobody reads the outcome: a time-out is not reported.
            session->commu->command(command, timeout, false);
            return 0;
        }
        std::memset(session->response, 0, sizeof session->response);
        std::memset(result, 0, static_cast<std::size_t>(result_size));
        std::int32_t rc =
            session->commu->command(command, session->response, sizeof session->response, timeout);
        if (rc == -1 || rc == -2) {
            set_error_text(session->error, "LumoCommand() command timeout.");
            if (rc == -1) return -1;
            // A partial response is still delivered.
        }
        bounded_copy(result, result_size, session->response);
        return 0;
    });
}

extern "C" int32_t LUMO_STDCALL LumoCommandWithCallback(void* handle, const char* command,
                                                        int32_t timeout,
                                                        LineCallback line_callback) {
    Session* session = theApp.find(handle);
    if (session == nullptr) {
        set_last_error(not_found_text("LumoCommandWithCallback", handle));
        return -1;
    }
    auto report = [session](const std::string& text) { set_error_text(session->error, text); };
    return guarded("LumoCommandWithCallback() ", report, [&]() -> std::int32_t {
        if (line_callback == nullptr) {
            session->commu->command(command, timeout, false);
            return 0;
        }
        session->commu->line_callback = line_callback;
        std::int32_t rc = session->commu->command(command, timeout, true);
        if (rc == -1 || rc == -2) {
            set_error_text(session->error, "LumoCommandWithCallback() command timeout.");
            return -1;
        }
        return 0;
    });
}

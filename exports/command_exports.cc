// Running terminal commands.
#include <cstring>

#include "exports/boundary.h"

extern "C" int32_t LUMO_STDCALL LumoCommand(void* handle, const char* command, char* result,
                                            int32_t result_size, int32_t timeout) {
    return on_session_call("LumoCommand", handle, "LumoCommand() ", FromOwnCallback::kRefused,
                           [&](Session& s) -> std::int32_t {
                               if (result == nullptr || result_size <= 0) {
                                   // Without a buffer nobody reads the outcome: a time-out is not
                                   // reported.
                                   s.commu->command(command, timeout, false);
                                   return 0;
                               }
                               std::memset(s.response, 0, sizeof s.response);
                               std::memset(result, 0, static_cast<std::size_t>(result_size));
                               std::int32_t rc = s.commu->command(command, s.response,
                                                                  sizeof s.response, timeout);
                               if (rc == -1 || rc == -2) {
                                   set_error_text(s.error, "LumoCommand() command timeout.");
                                   if (rc == -1) return -1;
                                   // A partial response is still delivered.
                               }
                               bounded_copy(result, result_size, s.response);
                               return 0;
                           });
}

extern "C" int32_t LUMO_STDCALL LumoCommandWithCallback(void* handle, const char* command,
                                                        int32_t timeout,
                                                        LineCallback line_callback) {
    return on_session_call("LumoCommandWithCallback", handle, "LumoCommandWithCallback() ",
                           FromOwnCallback::kRefused, [&](Session& s) -> std::int32_t {
                               if (line_callback == nullptr) {
                                   s.commu->command(command, timeout, false);
                                   return 0;
                               }
                               s.commu->line_callback = line_callback;
                               std::int32_t rc = s.commu->command(command, timeout, true);
                               if (rc == -1 || rc == -2) {
                                   set_error_text(s.error,
                                                  "LumoCommandWithCallback() command timeout.");
                                   return -1;
                               }
                               return 0;
                           });
}

// The last error text, the controller's error message, and the version.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exports/boundary.h"
#include "exports/lumo_app.h"
#include "port/file_version.h"

namespace {

// A decimal integer at the start of text: white space, an optional sign,
// digits; none gives 0.
int leading_number(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

extern "C" int32_t LUMO_STDCALL LumoGetLastError(void* handle, char* buffer, int32_t size) {
    try {
        Session* session = handle != nullptr ? theApp.enter(handle) : nullptr;
        if (session != nullptr) {
            bounded_copy(buffer, size, session->error);
            theApp.leave(session);
        } else {
            bounded_copy(buffer, size, last_error_text().c_str());
        }
    } catch (...) {
    }
    return 0;
}

extern "C" int32_t LUMO_STDCALL LumoGetQorError(void* handle, char* buffer, uint32_t size,
                                                int32_t timeout) {
    // Both failure texts of this query are those of LumoCommand.
    return on_session_call("LumoCommand", handle, "LumoCommand() ", FromOwnCallback::kRefused,
                           [&](Session& s) -> std::int32_t {
                               char* response = s.response;
                               std::memset(response, 0, sizeof s.response);
                               if (buffer != nullptr) std::memset(buffer, 0, size);
                               s.commu->command("type ERROR\n", response, sizeof s.response,
                                                timeout);
                               int number = leading_number(response);
                               if (number != 0) {
                                   char query[64];
                                   std::snprintf(query, sizeof query, "type $ERROR(%d)\n", number);
                                   s.commu->command(query, response, sizeof s.response, 500);
                               } else {
                                   std::snprintf(response, sizeof s.response, "no error");
                               }
                               bounded_copy(buffer, size, response);
                               return 0;
                           });
}

extern "C" int32_t LUMO_STDCALL LumoVersion(char* buffer, uint32_t size) {
    try {
        port::FileVersion version;
        if (!port::module_file_version(&version)) return -1;
        // The buffer must hold the whole fixed version block, not just the text.
        if (buffer == nullptr || size < version.fixed_block_size) return -1;
        std::snprintf(buffer, size, "%u.%u.%u.%u", version.ms >> 16, version.ms & 0xFFFF,
                      version.ls >> 16, version.ls & 0xFFFF);
        return 0;
    } catch (...) {
        // Out of memory while reading the version: no version to give.
        return -1;
    }
}

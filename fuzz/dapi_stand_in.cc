// The stand-in controller library (see dapi_stand_in.h). Built without
// sanitizers or coverage: it only forwards, and the target that loads it
// keeps every check.
#include "fuzz/dapi_stand_in.h"

#include <cstdint>
#include <cstring>

// C linkage keeps each name unmangled, so a lookup by string such as kDapiInstall finds it;
// default visibility exports it even where the build hides symbols.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Borrowed, not copied: the installed table must outlive every call that may reach it. No lock
// guards the pointer.
const lumo_fuzz::DapiStandIn* installed = nullptr;

}  // namespace

// A later call replaces the table; null brings back the answers given without one.
STAND_IN_EXPORT void lumo_fuzz_dapi_install(const lumo_fuzz::DapiStandIn* table) {
    installed = table;
}

STAND_IN_EXPORT std::int32_t qorapi_ExecMon(std::int32_t arm, const char* command, char* piece,
                                            std::int32_t capacity) {
    // Only the table pointer is tested, so an installed table needs every member set.
    if (installed == nullptr) return -1;
    return installed->exec_mon(arm, command, piece, capacity);
}

STAND_IN_EXPORT std::int32_t qorapi_SaveEx(std::int32_t arm, const char* file, const char* programs,
                                           const char* qualifier, Zocc::DapiProgressFn progress,
                                           void* context) {
    if (installed == nullptr) return -1;
    return installed->save_ex(arm, file, programs, qualifier, progress, context);
}

STAND_IN_EXPORT std::int32_t qorapi_LoadEx(std::int32_t arm, const char* file,
                                           Zocc::DapiProgressFn progress, void* context) {
    if (installed == nullptr) return -1;
    return installed->load_ex(arm, file, progress, context);
}

STAND_IN_EXPORT std::int32_t amapi_GetName(std::int32_t arm, char* name) {
    if (installed != nullptr) return installed->get_name(arm, name);
    // Unlike the transfer and command entry points, this succeeds without a table; the caller's
    // buffer needs 9 bytes, terminator included.
    std::strcpy(name, "stand-in");
    return 0;
}

// Bound by every connect, never called.
STAND_IN_EXPORT std::int32_t qorapi_Execute() {
    // DapiStandIn has no member for this or the five below, so they fail whether or not a table is
    // installed.
    return -1;
}
STAND_IN_EXPORT std::int32_t qorapi_GetCurMotionData() {
    return -1;
}
STAND_IN_EXPORT std::int32_t amapi_GetAxes() {
    return -1;
}
STAND_IN_EXPORT std::int32_t amapi_PanelError() {
    return -1;
}
STAND_IN_EXPORT std::int32_t amapi_PanelToPC() {
    return -1;
}
STAND_IN_EXPORT std::int32_t amapi_PanelHw() {
    return -1;
}

// Running out of memory inside an export: the host gets the export's failure
// result, never an exception through the C interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "support/export_helpers.h"

namespace {

using lumo_test::AllocationFaults;
using lumo_test::last_error;

constexpr std::size_t kAll = SIZE_MAX;

TEST(BoundaryFaults, ARingThatCannotBeAllocatedFailsTheConnectWithItsText) {
    void* handle = nullptr;
    {
        AllocationFaults faults(1 << 20, kAll);  // the 2 MiB receive ring and nothing smaller
        EXPECT_EQ(LumoConnect(nullptr, &handle), -1);
        EXPECT_GT(faults.failed(), 0u);
    }
    // The factory's "can't create null-Controller", as the host sees every
    // failure of the factory; not "std::bad_alloc".
    EXPECT_EQ(last_error(), "LumoConnect() can't connect TCP/IP");
    EXPECT_EQ(handle, nullptr);
}

TEST(BoundaryFaults, NoExportLetsAnExceptionOut) {
    void* handle = nullptr;
    ASSERT_EQ(LumoConnect(nullptr, &handle), 0);
    void* unknown = reinterpret_cast<void*>(std::uintptr_t{0x1234});
    char buf[4096];
    auto line = [](const char*, const char**, void*) -> unsigned char { return 1; };
    struct Call {
        const char* name;
        std::function<int32_t()> run;
    };
    // Built before the allocations start failing: calling them allocates nothing.
    const std::vector<Call> calls = {
        {"LumoConnect", [&] { return LumoConnect("TCP 127.0.0.1 1 100 1", &unknown); }},
        {"LumoCommand", [&] { return LumoCommand(handle, "type 1", buf, sizeof buf, 10); }},
        {"LumoCommandWithCallback",
         [&] { return LumoCommandWithCallback(handle, "type 1", 10, line); }},
        {"LumoLoad", [&] { return LumoLoad(handle, "none.pg", nullptr, 10, nullptr, nullptr); }},
        {"LumoSave",
         [&] { return LumoSave(handle, "none.pg", nullptr, nullptr, 10, nullptr, nullptr); }},
        {"LumoStartLog", [&] { return LumoStartLog(handle, "none.log"); }},
        {"LumoStopLog", [&] { return LumoStopLog(handle); }},
        {"LumoGetQorError", [&] { return LumoGetQorError(handle, buf, sizeof buf, 10); }},
        {"LumoGetLastError", [&] { return LumoGetLastError(handle, buf, sizeof buf); }},
        {"LumoVersion", [&] { return LumoVersion(buf, sizeof buf); }},
        {"LumoDisconnect (unknown handle)", [&] { return LumoDisconnect(unknown); }},
    };
    for (const Call& call : calls) {
        bool escaped = false;
        {
            AllocationFaults faults(0, kAll);
            try {
                call.run();
            } catch (...) {
                escaped = true;
            }
        }
        EXPECT_FALSE(escaped) << call.name;
    }
    EXPECT_EQ(LumoDisconnect(handle), 0);
}

}  // namespace

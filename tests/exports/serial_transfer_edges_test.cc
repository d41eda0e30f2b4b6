// Serial loads and saves at their edges, through lumo.h against the
// simulator on a pseudo-terminal: transfers refused before a byte is sent,
// a save through a symbolic link, a close while a transfer runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "sim/qorsim.h"
#include "support/export_helpers.h"
#include "support/serial_session_fixture.h"

namespace {

namespace fs = std::filesystem;
using lumo_test::handle_hex;
using lumo_test::last_error;

const std::string& kPrograms = lumo_test::kSerialPrograms;

// The serial session's fixture: connected at 19200 to the simulator.
using SerialTransferEdgesTest = lumo_test::SerialSessionTest;

TEST_F(SerialTransferEdgesTest, RefusedBeforeAByteIsSentLeavesTheTerminalLineByLine) {
    // Not "nul.pg": on Windows that name is the null device.
    write_file(path("zero.pg"), std::string(".PROGRAM a()\r\n  x\0y\r\n.END\r\n", 27));
    write_file(path("in.pg"), kPrograms);
    const std::string missing = path("missing.pg");
    const std::string zero = path("zero.pg");
    struct Case {
        const char* name;
        bool save;
        const char* file;
    } cases[] = {
        {"missing file", false, missing.c_str()},
        {"NUL in file", false, zero.c_str()},
        {"empty load name", false, ""},
        {"empty save name", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = sim->received(0).size();
        int32_t rc = c.save ? LumoSave(handle, c.file, nullptr, nullptr, 2000, nullptr, nullptr)
                            : LumoLoad(handle, c.file, nullptr, 2000, nullptr, nullptr);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(last_error(handle),
                  failure(c.save ? "LumoSave" : "LumoLoad", "It failed in Open of the file. "));
        EXPECT_EQ(sim->received(0).size(), before) << "nothing may reach the controller";
        // A command of several lines shows whether the receiver still divides lines.
        EXPECT_EQ(command("LINES 3 8"), "000001AB\r\n000002AB\r\n000003AB\r\n");
    }
    // And the line still carries a transfer and commands after it.
    ASSERT_EQ(LumoLoad(handle, path("in.pg").c_str(), nullptr, 5000, nullptr, nullptr), 0)
        << last_error(handle);
    EXPECT_EQ(command("type 2*3"), "6\r\n");
    EXPECT_EQ(command("DIRECTORY"), "main\r\npick\r\n");
}

TEST_F(SerialTransferEdgesTest, SaveThroughASymbolicLinkReplacesItsTarget) {
    sim->store_program_text(kPrograms);
    write_file(path("target.pg"), "OLD");
    std::error_code ec;
    fs::create_symlink(path("target.pg"), path("link.pg"), ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    ASSERT_EQ(LumoSave(handle, path("link.pg").c_str(), nullptr, nullptr, 5000, nullptr, nullptr),
              0)
        << last_error(handle);
    EXPECT_TRUE(fs::is_symlink(path("link.pg")));
    EXPECT_EQ(read_file(path("target.pg")), kPrograms);
    EXPECT_EQ(command("type 1"), "1\r\n");
}

TEST_F(SerialTransferEdgesTest, ClosingDuringATransferEndsIt) {
    sim->store_program_text(kPrograms);
    write_file(path("out.pg"), "OLD");
    sim->update_options([](qorsim::Options& o) {
        o.serial_fault = qorsim::SerialFault::kSilentBeforeFrame;
        o.reply_timeout_ms = 60000;
    });
    std::size_t before = sim->received(0).size();
    auto running = std::async(std::launch::async, [h = handle, out = path("out.pg")] {
        return LumoSave(h, out.c_str(), nullptr, nullptr, 30000, nullptr, nullptr);
    });
    ASSERT_TRUE(sim->wait_for_received(0, "SAVE using.rcc\n", std::chrono::seconds(10), before));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(LumoDisconnect(handle), 0);
    handle = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(running.get(), -1);
    EXPECT_EQ(read_file(path("out.pg")), "OLD");
}

}  // namespace

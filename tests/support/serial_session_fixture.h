// A session over a serial line through lumo.h, against the simulator on a
// pseudo-terminal, for the serial session and transfer tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "sim/qorsim.h"
#include "support/export_helpers.h"
#include "support/scratch_dir.h"
#include "support/serial_line.h"

namespace lumo_test {

// Runs each test as one session through the C interface on a serial line whose far end a simulator
// in the same process plays. SetUp gives that end to the simulator before connecting, and TearDown
// disconnects before the simulator goes. The helpers share the one handle, and handle files in
// binary so that CR LF pairs stay as they are.
inline const std::string kSerialPrograms =
    ".PROGRAM main()\r\n    CALL pick\r\n.END\r\n"
    ".PROGRAM pick()\r\n    LMOVE feeder\r\n    CLOSEI\r\n.END\r\n";

class SerialSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(line.ok()) << "no serial line for the test";
        qorsim::Options options;
        options.questions = false;
        options.reply_timeout_ms = 3000;
        sim = std::make_unique<qorsim::Simulator>(options);
        // take_channel leaves the line without a channel, so ok() has to be checked before this.
        sim->attach_serial(line.take_channel());
        ASSERT_EQ(LumoConnect(descriptor().c_str(), &handle), 0) << lumo_test::last_error();
    }
    void TearDown() override {
        // gtest runs TearDown even after a failed SetUp, when handle may still be null.
        if (handle != nullptr) LumoDisconnect(handle);
        sim.reset();
    }
    std::string descriptor() const { return line.descriptor("19200"); }
    std::string path(const char* name) const { return (scratch.path() / name).string(); }
    static void write_file(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string command(const char* text) {
        // Zeroed, so a call that writes nothing yields an empty string.
        char buf[4096] = {};
        EXPECT_EQ(LumoCommand(handle, text, buf, sizeof buf, 5000), 0)
            << lumo_test::last_error(handle);
        return buf;
    }
    std::string failure(const char* name, const char* reason) {
        return std::string(name) + "() handle [" + lumo_test::handle_hex(handle) + "] " + reason;
    }

    lumo_test::ScratchDir scratch;
    lumo_test::TestSerialLine line;
    std::unique_ptr<qorsim::Simulator> sim;
    void* handle = nullptr;
};

}  // namespace lumo_test

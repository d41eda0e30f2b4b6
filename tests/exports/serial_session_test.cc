// Sessions over a serial line through lumo.h, against the simulator on a
// pseudo-terminal: commands, loads and saves plain and compressed, the
// block protocol's faults as the host sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "comm/lzss.h"
#include "sim/qorsim.h"
#include "support/export_helpers.h"
#include "support/serial_session_fixture.h"

namespace {

using lumo_test::handle_hex;
using lumo_test::last_error;

const std::string& kPrograms = lumo_test::kSerialPrograms;

// Twelve programs, job0 to job11, of 30 steps each. With the two of kPrograms they make the 14
// that the round trip counts.
std::string many_programs() {
    std::string text;
    for (int p = 0; p < 12; ++p) {
        text += ".PROGRAM job" + std::to_string(p) + "()\r\n";
        for (int i = 0; i < 30; ++i)
            text += "    LMOVE #p" + std::to_string(i) + " SPEED " + std::to_string(i % 9) + "\r\n";
        text += ".END\r\n";
    }
    return text;
}

using lumo_test::SerialSessionTest;

TEST_F(SerialSessionTest, CommandsRunOverTheLine) {
    EXPECT_EQ(command("type 1+2"), "3\r\n");
    EXPECT_EQ(command("type \"serial\""), "serial\r\n");
}

TEST_F(SerialSessionTest, LoadAndSaveRoundTripPlainAndCompressed) {
    const std::string text = kPrograms + many_programs();
    write_file(path("in.pg"), text);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        // An empty controller at the start of each pass makes the count of 14 prove this pass's
        // load.
        sim->clear_programs();
        sim->update_options([&](qorsim::Options& o) { o.compressed_transfer = compressed; });
        ASSERT_EQ(LumoLoad(handle, path("in.pg").c_str(), nullptr, 5000, nullptr, nullptr), 0)
            << last_error(handle);
        EXPECT_EQ(sim->programs().size(), 14u);
        const std::string out = path(compressed ? "out-c.pg" : "out.pg");
        ASSERT_EQ(LumoSave(handle, out.c_str(), nullptr, nullptr, 5000, nullptr, nullptr), 0)
            << last_error(handle);
        EXPECT_EQ(read_file(out), text);
        // The terminal works on after the transfer.
        EXPECT_EQ(command("type 7"), "7\r\n");
    }
}

// Program text whose compressed form holds many SYN bytes (match positions
// and literals alike), far more than the wake-up line feeds of a connect.
std::string text_compressing_to_syn_bytes() {
    std::string text;
    // A small linear congruential generator with a fixed seed keeps the text the same from run to
    // run. The unsigned product wraps modulo 2^32 by rule, and the upper half is used because the
    // low bits repeat quickly. The first step gives 1103527590, whose upper half is 16838, so a
    // range of 100 returns 38.
    std::uint32_t seed = 1;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int p = 0; p < 20; ++p) {
        text += ".PROGRAM prog" + std::to_string(p) + "()\r\n";
        for (int i = 0; i < 120; ++i)
            text += "  MOVE P" + std::to_string(next(100)) + " SPEED " +
                    std::to_string(next(100) + 1) + " ; step " + std::to_string(i) + " of " +
                    std::to_string(p) + std::string(next(11), 'x') + "\r\n";
        text += ".END\r\n";
    }
    return text;
}

TEST_F(SerialSessionTest, CompressedSaveLeavesTheLineUsableForTheNextSession) {
    const std::string text = text_compressing_to_syn_bytes();
    Zocc::LzssState coder;
    // Both calls append to coder.out: the first takes the text in, the second, with true, ends the
    // stream. This measures the input only; nothing has gone to the line yet.
    Zocc::lzss_encode(coder, text, false);
    Zocc::lzss_encode(coder, "", true);
    // Guards the test's own premise: with few SYN bytes in the compressed form, the save would not
    // exercise the case.
    ASSERT_GE(std::count(coder.out.begin(), coder.out.end(), 0x16), 20);

    write_file(path("in.pg"), text);
    sim->update_options([](qorsim::Options& o) { o.compressed_transfer = true; });
    ASSERT_EQ(LumoLoad(handle, path("in.pg").c_str(), nullptr, 5000, nullptr, nullptr), 0)
        << last_error(handle);
    ASSERT_EQ(LumoSave(handle, path("out.pg").c_str(), nullptr, nullptr, 5000, nullptr, nullptr), 0)
        << last_error(handle);
    EXPECT_EQ(read_file(path("out.pg")), text);
    EXPECT_EQ(command("type 3"), "3\r\n");
    // The controller's terminal still answers the line feeds of a new
    // session's connect, twice over.
    for (int session = 0; session < 2; ++session) {
        EXPECT_EQ(LumoDisconnect(handle), 0);
        // The closed handle must not stay in the fixture when the ASSERT below ends the test
        // early.
        handle = nullptr;
        ASSERT_EQ(LumoConnect(descriptor().c_str(), &handle), 0) << last_error();
        EXPECT_EQ(command("type 4"), "4\r\n");
    }
}

std::vector<std::string> questions_seen;

// Returning 0 leaves a question unanswered by the host and leaves *answer unset. For the one it
// knows, it returns 1 and points *answer at a literal, which outlives the callback.
unsigned char LUMO_STDCALL answer_yes(const char* question, const char** answer, void*) {
    std::string q = question;
    if (q.find("Are you sure") == std::string::npos) return 0;
    questions_seen.push_back(q);
    *answer = "1\r\n";
    return 1;
}

TEST_F(SerialSessionTest, QuestionsBetweenBlocksReachTheHost) {
    sim->update_options([](qorsim::Options& o) { o.questions = true; });
    sim->store_program_text(kPrograms);
    write_file(path("in.pg"), ".PROGRAM main()\r\n    CALL other\r\n.END\r\n");
    questions_seen.clear();
    ASSERT_EQ(LumoLoad(handle, path("in.pg").c_str(), nullptr, 500, answer_yes, nullptr), 0)
        << last_error(handle);
    EXPECT_EQ(questions_seen.size(), 1u);
    ASSERT_TRUE(sim->program("main"));
    EXPECT_EQ(sim->program("main")->lines.at(1), "    CALL other");
}

TEST_F(SerialSessionTest, FaultsTheProtocolRecoversFrom) {
    write_file(path("in.pg"), kPrograms);
    for (qorsim::SerialFault fault :
         {qorsim::SerialFault::kBadCheck, qorsim::SerialFault::kBadComplement,
          qorsim::SerialFault::kLongFrame, qorsim::SerialFault::kNakReply}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // Cleared for each fault, so the two programs counted after the load cannot come from an
        // earlier round.
        sim->clear_programs();
        sim->update_options([&](qorsim::Options& o) { o.serial_fault = fault; });
        EXPECT_EQ(LumoLoad(handle, path("in.pg").c_str(), nullptr, 3000, nullptr, nullptr), 0)
            << last_error(handle);
        EXPECT_EQ(sim->programs().size(), 2u);
        EXPECT_EQ(
            LumoSave(handle, path("out.pg").c_str(), nullptr, nullptr, 3000, nullptr, nullptr), 0)
            << last_error(handle);
        EXPECT_EQ(read_file(path("out.pg")), kPrograms);
    }
}

TEST_F(SerialSessionTest, FaultsThatEndTheTransfer) {
    // -40, -41, -61 and -51: each reaches the host as the fatal-error text.
    // The silent controller says nothing more on the line: it comes last.
    const qorsim::SerialFault cases[] = {
        qorsim::SerialFault::kBadCheckTwice,
        qorsim::SerialFault::kNakReplyTwice,
        qorsim::SerialFault::kNakEnq,
        qorsim::SerialFault::kSilentAfterReply,
    };
    sim->store_program_text(kPrograms);
    // A failed save must leave an existing file as it was; this content is compared after every
    // fault.
    write_file(path("out.pg"), "OLD GOOD CONTENT");
    for (qorsim::SerialFault fault : cases) {
        SCOPED_TRACE(static_cast<int>(fault));
        sim->update_options([&](qorsim::Options& o) {
            o.serial_fault = fault;
            // Makes the simulator give up its side after a second, so the line can recover within
            // the tries below.
            o.reply_timeout_ms = 1000;
        });
        EXPECT_EQ(LumoSave(handle, path("out.pg").c_str(), nullptr, nullptr, 500, nullptr, nullptr),
                  -1);
        EXPECT_EQ(last_error(handle),
                  failure("LumoSave", "Fatal error occurred.  Please restart the application. "));
        EXPECT_EQ(read_file(path("out.pg")), "OLD GOOD CONTENT");
        if (fault == qorsim::SerialFault::kSilentAfterReply) break;
        // The simulator gives up on its side; then the line is usable again.
        sim->update_options(
            [&](qorsim::Options& o) { o.serial_fault = qorsim::SerialFault::kNone; });
        char buf[256] = {};
        bool answered = false;
        // The simulator may still be waiting inside the broken transfer, so early commands can
        // time out or return remains of it. Up to 20 tries of 500 ms allow about ten seconds, and
        // only the exact answer counts.
        for (int i = 0; i < 20 && !answered; ++i)
            answered = LumoCommand(handle, "type 5", buf, sizeof buf, 500) == 0 &&
                       std::string(buf) == "5\r\n";
        EXPECT_TRUE(answered);
    }
}

TEST_F(SerialSessionTest, LineGoneMidTransfer) {
    write_file(path("in.pg"), kPrograms);
    sim->update_options([&](qorsim::Options& o) { o.serial_fault = qorsim::SerialFault::kHangUp; });
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(LumoLoad(handle, path("in.pg").c_str(), nullptr, 500, nullptr, nullptr), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(LumoDisconnect(handle), 0);
    handle = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

TEST_F(SerialSessionTest, ClosingDuringACommandEndsTheCommand) {
    const std::size_t conn = 0;
    // Marks how much has been received so far, so that the wait below looks only at what the
    // command adds.
    std::size_t before = sim->received(conn).size();
    // The thread gets its own copy of the handle, so it does not read the fixture's member while
    // this thread works with it.
    auto running = std::async(std::launch::async, [h = handle] {
        char buf[256];
        // The controller echoes, then says nothing for 20 s.
        return LumoCommand(h, "WAIT 20000", buf, sizeof buf, 15000);
    });
    // Without this wait the disconnect could come before the command, and the command would fail
    // on an unknown handle instead of being interrupted.
    ASSERT_TRUE(sim->wait_for_received(conn, "WAIT 20000\n", std::chrono::seconds(10), before));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(LumoDisconnect(handle), 0);
    // Two seconds is far below the command's own 15000 ms timeout, so a disconnect that waited for
    // it would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    // get() alone would wait without limit, so the bounded wait comes first.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(running.get(), -1);
    handle = nullptr;
}

TEST_F(SerialSessionTest, PortHeldBySessionCannotBeOpenedTwice) {
    if (lumo_test::kSerialLineIsWine) GTEST_SKIP() << "Wine does not keep a COM port exclusive";
    void* second = nullptr;
    EXPECT_EQ(LumoConnect(descriptor().c_str(), &second), -1);
    EXPECT_EQ(last_error(), "LumoConnect() can't connect TCP/IP");
    // Closing the first session must release the port: the same descriptor opens again just after.
    EXPECT_EQ(LumoDisconnect(handle), 0);
    handle = nullptr;
    ASSERT_EQ(LumoConnect(descriptor().c_str(), &handle), 0) << last_error();
    EXPECT_EQ(command("type 9"), "9\r\n");
}

TEST(SerialConnect, SilentLineFailsTheProbe) {
    // Nothing answers on this line, so the connect has to fail at its probe rather than at opening
    // the port.
    lumo_test::TestSerialLine line;
    ASSERT_TRUE(line.ok());
    void* handle = nullptr;
    EXPECT_EQ(LumoConnect(line.descriptor().c_str(), &handle), -1);
    EXPECT_EQ(last_error(), "LumoConnect() can't connect TCP/IP");
    // The wake-up line feeds went out, then the probe.
    EXPECT_EQ(line.sent(4), "\n\n\n\n");
}

TEST(SerialConnect, IllegalSettingsAndAbsentPort) {
    void* handle = nullptr;
    EXPECT_EQ(LumoConnect("COM1 parity=e device=/dev/lumo-no-such-port", &handle), -1);
    EXPECT_EQ(LumoConnect("COM1 baud=4800 device=/dev/lumo-no-such-port", &handle), -1);
    // A failed connect yields no session, so its text is read without a handle.
    EXPECT_EQ(last_error(), "LumoConnect() can't connect TCP/IP");
}

}  // namespace

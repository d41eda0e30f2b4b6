// LumoCommand, LumoCommandWithCallback and LumoGetQorError against the
// simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "support/sim_session.h"

namespace {

using lumo_test::last_error;
using lumo_test::SimSessionTest;
using std::chrono::milliseconds;

class CommandExportsTest : public SimSessionTest {};

std::string command(void* handle, const char* text, int32_t size, int32_t timeout = 3000,
                    int32_t* rc = nullptr) {
    std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 1), 'z');
    int32_t result = LumoCommand(handle, text, buf.data(), size, timeout);
    if (rc != nullptr) *rc = result;
    return std::string(buf.data());
}

TEST_F(CommandExportsTest, ResponsesAreCutToTheBuffers) {
    EXPECT_EQ(command(handle, "type 1", 64), "1\r\n");
    EXPECT_EQ(command(handle, "type \"abcdef\"", 4), "abc");
    EXPECT_EQ(command(handle, "type 1", 1), "");
    // 30 lines of 98 characters and CR LF: 3000 characters arrive whole.
    EXPECT_EQ(command(handle, "LINES 30 98", 4096).size(), 3000u);
    // More than the 4096-byte staging buffer holds is cut to 4095.
    const std::string big = command(handle, "LINES 50 98", 8192);
    EXPECT_EQ(big.size(), 4095u);
    EXPECT_EQ(big.substr(0, 6), "000001");
}

TEST_F(CommandExportsTest, ACommandLongerThanAPieceOfTheRingRunsOnceAndReturnsItsOutput) {
    for (std::size_t length : {4094u, 4095u, 4096u, 6000u}) {
        SCOPED_TRACE(length);
        const std::string text(length - 7, 'a');
        int32_t rc = -9;
        std::string out = command(handle, ("type \"" + text + "\"").c_str(), 8192, 3000, &rc);
        EXPECT_EQ(rc, 0) << last_error(handle);
        // The response is cut to the 4095 bytes the staging buffer holds.
        EXPECT_EQ(out, (text + "\r\n").substr(0, 4095));
    }
}

TEST_F(CommandExportsTest, TimeOutResults) {
    int32_t rc = 0;
    // A question without line end, then no prompt: part of a response.
    EXPECT_EQ(command(handle, "ASK", 256, 300, &rc), "Are you sure ? (Yes:1, No:0) ");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(last_error(handle), "LumoCommand() command timeout.");
    EXPECT_EQ(command(handle, "0", 256), "Answer: 0\r\n");  // the question took the answer

    sim.update_options([](qorsim::Options& o) { o.echo = false; });
    EXPECT_EQ(command(handle, "type 1", 256, 300, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(LumoCommand(handle, "type 1", nullptr, 0, 300), 0);  // nobody reads the outcome
}

struct Recorder {
    std::vector<std::string> lines;
    void* handle = nullptr;
    int stop_at = -1;  // return zero at this line
    const char* reply = nullptr;
};
Recorder* recorder;

unsigned char LUMO_STDCALL record_line(const char* line, const char** reply, void* handle) {
    recorder->lines.push_back(line);
    recorder->handle = handle;
    *reply = recorder->reply;
    return static_cast<int>(recorder->lines.size()) - 1 == recorder->stop_at ? 0 : 0x100 | 1;
}

TEST_F(CommandExportsTest, CallbackModeHandsOverEveryLine) {
    Recorder rec;
    recorder = &rec;
    EXPECT_EQ(LumoCommandWithCallback(handle, "LINES 3", 3000, record_line), 0);
    EXPECT_EQ(rec.lines.size(), 3u);
    EXPECT_EQ(rec.handle, handle);
    EXPECT_EQ(rec.lines[0].substr(0, 6), "000001");

    // The host answers the question inside the command and ends it.
    rec = Recorder{};
    rec.stop_at = 0;
    rec.reply = "1\r\n";
    const std::size_t before = received().size();
    EXPECT_EQ(LumoCommandWithCallback(handle, "ASK\nERESET", 3000, record_line), 0);
    ASSERT_TRUE(sim.wait_for_received(0, "1\r\nERESET\n", milliseconds(2000), before));

    // A null function leaves the installed one alone.
    rec = Recorder{};
    EXPECT_EQ(LumoCommandWithCallback(handle, "type 1", 3000, nullptr), 0);
    EXPECT_TRUE(rec.lines.empty());

    sim.update_options([](qorsim::Options& o) { o.prompt = qorsim::PromptMode::kNever; });
    EXPECT_EQ(LumoCommandWithCallback(handle, "type 1", 300, record_line), -1);
    EXPECT_EQ(last_error(handle), "LumoCommandWithCallback() command timeout.");
    EXPECT_EQ(rec.lines, std::vector<std::string>{"1\r\n"});
}

TEST_F(CommandExportsTest, QorErrorAsksForTheNumberThenItsText) {
    char buf[128];
    ASSERT_EQ(LumoGetQorError(handle, buf, sizeof buf, 3000), 0);
    EXPECT_STREQ(buf, "no error");
    EXPECT_EQ(received().find("$ERROR"), std::string::npos);  // one query only

    command(handle, "FROBNICATE", 64);
    ASSERT_EQ(LumoGetQorError(handle, buf, sizeof buf, 3000), 0);
    // The query ends with a line feed, so an empty command line follows it
    // and its echo is part of the text.
    EXPECT_STREQ(buf, "Unknown command\r\n\r\n");
    ASSERT_EQ(LumoGetQorError(handle, buf, 8, 3000), 0);
    EXPECT_STREQ(buf, "Unknown");
    EXPECT_NE(received().find("type ERROR\n\ntype $ERROR(102)\n\n"), std::string::npos);

    // The same when the controller's prompt blank comes late.
    sim.update_options([](qorsim::Options& o) { o.split_prompt_ms = 100; });
    ASSERT_EQ(LumoGetQorError(handle, buf, sizeof buf, 3000), 0);
    EXPECT_STREQ(buf, "Unknown command\r\n\r\n");
}

TEST(CommandExportsNoSimTest, QorErrorWithAnUnknownHandle) {
    char buf[16];
    void* bogus = reinterpret_cast<void*>(0x10);
    EXPECT_EQ(LumoGetQorError(bogus, buf, sizeof buf, 100), -1);
    EXPECT_EQ(last_error(), lumo_test::not_found("LumoCommand", bogus));
}

}  // namespace

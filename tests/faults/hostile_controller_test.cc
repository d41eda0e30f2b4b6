// Controllers that misbehave on purpose: output without end, a huge line,
// no first prompt, a trickle, an endless stream of file requests, a question
// every few bytes of a transfer. Each call ends with its specified result
// within a bound, memory stays bounded, and the session closes within 2 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/fault_session.h"
#include "support/hostile_controller.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using lumo_test::HostileController;
using lumo_test::last_error;
using lumo_test::Stopwatch;
using Line = HostileController::Line;

// Slack for a busy machine, the sanitizers and Wine.
constexpr auto kSlack = 5000ms;
// Memory a misbehaving controller may make the library take beyond the
// session's ring, in KiB.
constexpr long kMemoryBoundKib = 32 * 1024;

#ifdef _WIN32
// Under Wine every received byte is a round trip to its server.
constexpr std::size_t kHugeLine = 256 * 1024;
constexpr std::size_t kFloodBytes = 512 * 1024;
#else
constexpr std::size_t kHugeLine = 10 * 1024 * 1024;
constexpr std::size_t kFloodBytes = 4 * 1024 * 1024;  // four rings
#endif
// Far more than the slowest build needs to take in that much.
constexpr auto kFloodBound = 120s;

class HostileTest : public ::testing::Test {
  protected:
    void connect(HostileController& controller) {
        ASSERT_EQ(LumoConnect(controller.descriptor().c_str(), &handle), 0) << last_error();
        resident_start = lumo_test::resident_kib();
    }
    void TearDown() override {
        if (handle != nullptr) {
            Stopwatch closing;
            EXPECT_EQ(LumoDisconnect(handle), 0);
            EXPECT_LT(closing.elapsed(), 2000ms);
        }
    }
    void expect_bounded_memory() {
        long now = lumo_test::resident_kib();
        if (now >= 0 && resident_start >= 0) {
            EXPECT_LT(now - resident_start, kMemoryBoundKib) << "resident KiB grew";
        }
    }

    void* handle = nullptr;
    long resident_start = -1;
};

TEST_F(HostileTest, OutputWithoutEndReturnsOnceItStopsAndTheSessionGoesOn) {
    std::atomic<std::size_t> flooded{0};
    HostileController controller([&](Line& line) {
        if (!line.log_in() || !line.take_command(nullptr)) return;
        // Lines without a prompt for a while, then silence.
        const std::string text(78, 'L');
        while (flooded < kFloodBytes && line.send(text + "\r\n")) flooded += text.size() + 2;
        if (!line.take_command(nullptr)) return;
        line.send("42\r\n> ");
    });
    connect(controller);

    char out[4096] = {};
    Stopwatch watch;
    // Each wait is bounded, not the command: it ends at the time-out after
    // the flood stops, with the part of the output that fits.
    EXPECT_EQ(LumoCommand(handle, "list", out, sizeof out, 500), 0);
    EXPECT_LT(watch.elapsed(), kFloodBound);
    EXPECT_EQ(last_error(handle), "LumoCommand() command timeout.");
    EXPECT_EQ(std::string(out).size(), sizeof out - 1);
    EXPECT_EQ(std::string(out, 80), std::string(78, 'L') + "\r\n");
    EXPECT_GE(flooded, kFloodBytes);
    expect_bounded_memory();

    EXPECT_EQ(LumoCommand(handle, "type 7*6", out, sizeof out, 2000), 0) << last_error(handle);
    EXPECT_STREQ(out, "42\r\n");
}

// Pieces of a long line are handed over as soon as 4,095 bytes of it are
// waiting, not one per time-out.
TEST_F(HostileTest, AHugeLineWithoutLineEndArrivesInPiecesWithoutWaits) {
    HostileController controller([&](Line& line) {
        if (!line.log_in() || !line.take_command(nullptr)) return;
        const std::string chunk(64 * 1024, 'x');
        for (std::size_t sent = 0; sent < kHugeLine; sent += chunk.size())
            if (!line.send(chunk)) return;
        line.send("\r\n> ");
    });
    connect(controller);

    char out[4096] = {};
    Stopwatch watch;
    EXPECT_EQ(LumoCommand(handle, "list", out, sizeof out, 2000), 0) << last_error(handle);
    EXPECT_LT(watch.elapsed(), kFloodBound);
    EXPECT_EQ(std::string(out), std::string(sizeof out - 1, 'x'));
    expect_bounded_memory();
}

TEST_F(HostileTest, AControllerThatNeverPromptsIsNotLoggedIn) {
    HostileController controller([&](Line& line) {
        if (!line.read_until("\r\n")) return;
        // Greeting text, a ">" inside a line, but never a prompt.
        while (line.send("Controller starting > please wait\r\n"))
            std::this_thread::sleep_for(20ms);
    });
    Stopwatch watch;
    void* h = nullptr;
    EXPECT_EQ(LumoConnect(controller.descriptor(1500).c_str(), &h), -1);
    EXPECT_LT(watch.elapsed(), 1000ms + 1500ms + kSlack);
    EXPECT_EQ(last_error(), "LumoConnect() can't login");
}

TEST_F(HostileTest, AByteAtATimeTrickleStillGivesTheWholeResponse) {
    const std::string output = "first line of output\r\n" + std::string(100, 'z') + "\r\n";
    HostileController controller([&](Line& line) {
        if (!line.log_in()) return;
        std::string command;
        if (!line.read_until("\n", &command)) return;
        for (char c : command.substr(0, command.size() - 1) + "\r\n" + output + "> ") {
            if (!line.send(std::string(1, c))) return;
            std::this_thread::sleep_for(5ms);
        }
    });
    connect(controller);
    char out[4096] = {};
    EXPECT_EQ(LumoCommand(handle, "list", out, sizeof out, 1000), 0) << last_error(handle);
    EXPECT_EQ(out, output);
}

class HostileTransferTest : public HostileTest {
  protected:
    void SetUp() override { lumo_test::write_file(file, kProgram); }
    std::string file_text() { return lumo_test::read_file(file); }

    static inline const std::string kProgram = [] {
        std::string text = ".PROGRAM main()\r\n";
        for (int i = 0; i < 400; ++i) text += "    TYPE " + std::to_string(i) + "\r\n";
        return text + ".END\r\n";
    }();
    lumo_test::ScratchDir scratch;
    const std::string file = (scratch.path() / "main.pg").string();
};

TEST_F(HostileTransferTest, AnEndlessStreamOfRequestsEndsByTheTimeOutOnceItStops) {
    constexpr auto kStream = 3000ms;
    std::atomic<int> requests{0};
    HostileController controller([&](Line& line) {
        if (!line.log_in() || !line.take_command(nullptr)) return;
        // Requests without end, each taking its reply, never closing the
        // dialogue; then silence.
        Stopwatch streaming;
        while (streaming.elapsed() < kStream) {
            if (!line.send("\x05\x02"
                           "A\x17\x05\x02"
                           "C\x17\x05\x02"
                           "F\x17") ||
                !line.read_until("\x02"
                                 "F    0\x17"))
                return;
            requests += 3;
        }
    });
    connect(controller);
    const int descriptors = lumo_test::open_descriptors();
    Stopwatch watch;
    EXPECT_EQ(LumoLoad(handle, file.c_str(), nullptr, 1000, nullptr, nullptr), -1);
    EXPECT_LT(watch.elapsed(), kStream + 1000ms + kSlack);
    EXPECT_NE(last_error(handle).find(lumo_test::kTimeoutText), std::string::npos)
        << last_error(handle);
    EXPECT_GT(requests, 3);
    EXPECT_EQ(lumo_test::open_descriptors(), descriptors) << "the host file stayed open";
    EXPECT_EQ(file_text(), kProgram);
    expect_bounded_memory();
}

TEST_F(HostileTransferTest, AControllerThatFloodsRequestsAndNeverReadsEndsTheLoad) {
    // Far more replies than the socket buffers hold: the library's sends
    // stall, and each must give up rather than block the load for ever.
    std::atomic<std::size_t> flooded{0};
    HostileController controller([&](Line& line) {
        if (!line.log_in() || !line.take_command(nullptr)) return;
        while (flooded < kFloodBytes / 4 && line.send("\x05\x02"
                                                      "C\x17"))
            flooded += 4;
        while (!line.stopping()) std::this_thread::sleep_for(10ms);
    });
    connect(controller);
    Stopwatch watch;
    EXPECT_EQ(LumoLoad(handle, file.c_str(), nullptr, 1000, nullptr, nullptr), -1);
    EXPECT_LT(watch.elapsed(), kFloodBound);
    EXPECT_NE(last_error(handle).find(lumo_test::kTimeoutText), std::string::npos)
        << last_error(handle);
    EXPECT_EQ(file_text(), kProgram);
    expect_bounded_memory();
}

struct QuestionHost {
    std::atomic<int> asked{0};
};
QuestionHost* question_host;

unsigned char LUMO_STDCALL answer_yes(const char* question, const char** answer, void*) {
    if (std::string(question).find("Go on ?") == std::string::npos) return 0;
    ++question_host->asked;
    *answer = "1\r\n";
    return 1;
}

TEST_F(HostileTransferTest, AQuestionEveryFewBytesIsAnsweredAndTheLoadCompletes) {
    QuestionHost host;
    question_host = &host;
    std::string loaded;
    int questions = 0;
    int answers = 0;
    HostileController controller([&](Line& line) {
        if (!line.log_in() || !line.take_command(nullptr)) return;
        auto ask = [&] {
            for (int i = 0; i < 3; ++i) {
                if (!line.send("Go on ? \r\n") || !line.read_until("1\r\n")) return false;
                ++questions;
                ++answers;
            }
            return true;
        };
        std::string reply;
        if (!ask() ||
            !line.send("\x05\x02"
                       "A\x17") ||
            !line.read_until("\x17"))
            return;
        for (;;) {
            if (!ask() ||
                !line.send("\x05\x02"
                           "C\x17") ||
                !line.read_until("\x17", &reply))
                return;
            // STX C, a five-wide status, the data, ETB.
            std::string data = reply.substr(reply.find('\x02') + 7);
            data.pop_back();
            if (data == "\x1a") break;
            loaded += data;
        }
        if (!ask() ||
            !line.send("\x05\x02"
                       "E\x17") ||
            !line.read_until("\x17"))
            return;
        line.send("\r\n> ");
    });
    connect(controller);
    Stopwatch watch;
    EXPECT_EQ(LumoLoad(handle, file.c_str(), nullptr, 2000, answer_yes, nullptr), 0)
        << last_error(handle);
    EXPECT_LT(watch.elapsed(), kSlack + 5000ms);
    controller.stop();
    EXPECT_EQ(loaded, kProgram);
    EXPECT_EQ(answers, host.asked.load());
    EXPECT_GE(questions, 3 * 4);
}

// The write requests of a controller during a load are refused with -3 and
// touch nothing.
TEST_F(HostileTransferTest, ALoadNeverWritesTheHostFile) {
    std::string replies;
    HostileController controller([&](Line& line) {
        if (!line.log_in() || !line.take_command(nullptr)) return;
        std::string reply;
        for (const char* request : {"\x05\x02"
                                    "B\x17",
                                    "\x05\x02"
                                    "E\x17"}) {
            if (!line.send(request) || !line.read_until("\x17", &reply)) return;
            replies += reply.substr(reply.find('\x02'));
        }
        line.send("\r\n> ");
    });
    connect(controller);
    EXPECT_EQ(LumoLoad(handle, file.c_str(), nullptr, 2000, nullptr, nullptr), -1);
    controller.stop();
    EXPECT_EQ(replies,
              "\x02"
              "B   -3\x17\x02"
              "E   -3\x17");
    EXPECT_EQ(file_text(), kProgram);
}

// A save that fails midway leaves the previous file as it was.
TEST_F(HostileTransferTest, AFailedSaveLeavesThePreviousFile) {
    HostileController controller([&](Line& line) {
        if (!line.log_in() || !line.take_command(nullptr)) return;
        if (!line.send("\x05\x02"
                       "B\x17") ||
            !line.read_until("\x17"))
            return;
        line.send(
            "\x05\x02"
            "D.PROGRAM partial()\r\n\x17");
        // Then silence: the save ends by its time-out.
    });
    connect(controller);
    EXPECT_EQ(LumoSave(handle, file.c_str(), nullptr, nullptr, 1000, nullptr, nullptr), -1);
    EXPECT_EQ(file_text(), kProgram);
}

}  // namespace

// The communication log: what the receiver writes into it, and its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "comm/socket_transport.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using lumo_test::ScriptedOwner;
using lumo_test::SocketTransport;

const std::string kHeaderPattern =
    "\r\n======== RCC LOG =======\r\n"
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\r\n"
    "========================\r\n";

class CommLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session = std::make_unique<SocketTransport>(&owner);
        session->connect();
        session->show_first_prompt();
    }
    std::string path(const char* name) { return (dir / name).string(); }
    static std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Feeds bytes and waits until the receiver has stored the marker line.
    void receive(const std::string& bytes) {
        session->feed(bytes + "sync\n");
        std::string line;
        bool timeouted;
        while (session->rbuff.get(&line, 2000, &timeouted) >= 0 &&
               line.find("sync") == std::string::npos) {
        }
    }

    lumo_test::ScratchDir scratch;
    const fs::path dir = scratch.path();
    ScriptedOwner owner;
    std::unique_ptr<SocketTransport> session;
};

TEST_F(CommLogTest, LogsTheReceivedTextWithCrLfAfterADatedHeader) {
    ASSERT_TRUE(session->start_log(path("a.log").c_str()));
    receive("type 1\r\n1\r\n\x07ring\r\n> ");
    EXPECT_TRUE(session->stop_log());
    const std::string text = read_file(path("a.log"));
    EXPECT_TRUE(std::regex_match(
        text, std::regex(kHeaderPattern + "type 1\r\n1\r\n\x07ring\r\n> sync\r\n")))
        << text;
}

TEST_F(CommLogTest, LeavesFramesOutAndGoesOnAfterThem) {
    ASSERT_TRUE(session->start_log(path("a.log").c_str()));
    receive(
        "ab\x05\x02"
        "C data\x17"
        "after\r\n"
        "\x05"
        "x\n"
        "end\n");
    session->stop_log();
    EXPECT_TRUE(std::regex_match(read_file(path("a.log")),
                                 std::regex(kHeaderPattern + "abafter\r\nend\r\nsync\r\n")));
}

TEST_F(CommLogTest, StartingAgainAppendsOrMovesToTheOtherFile) {
    ASSERT_TRUE(session->start_log(path("a.log").c_str()));
    receive("one\n");
    ASSERT_TRUE(session->start_log(path("a.log").c_str()));
    receive("two\n");
    ASSERT_TRUE(session->start_log(path("b.log").c_str()));
    receive("three\n");
    session->log_text("block line\n");
    session.reset();  // closing the session closes the log, keeping what was written
    EXPECT_TRUE(std::regex_match(
        read_file(path("a.log")),
        std::regex(kHeaderPattern + "one\r\nsync\r\n" + kHeaderPattern + "two\r\nsync\r\n")));
    EXPECT_TRUE(std::regex_match(read_file(path("b.log")),
                                 std::regex(kHeaderPattern + "three\r\nsync\r\nblock line\r\n")));
}

TEST_F(CommLogTest, StopAndFailedStartResults) {
    EXPECT_TRUE(session->stop_log());  // none running
    EXPECT_FALSE(session->start_log(nullptr));
    EXPECT_FALSE(session->start_log(path("no/such/dir/a.log").c_str()));
    receive("dropped\n");
    EXPECT_FALSE(session->stop_log());
    EXPECT_TRUE(session->stop_log());
}

TEST_F(CommLogTest, StartAndStopWhileTheReceiverWrites) {
    std::atomic<bool> done{false};
    std::thread controller([&] {
        for (int i = 0; i < 400; ++i) session->feed(std::string(100, 'x') + "\n");
        done = true;
    });
    // Keep reading so the ring never holds the controller up.
    std::thread reader([&] {
        std::string line;
        bool timeouted;
        while (session->rbuff.get(&line, 500, &timeouted) >= 0) {
        }
    });
    for (int i = 0; i < 50 || !done; ++i) {
        session->start_log(path(i % 2 ? "a.log" : "b.log").c_str());
        session->stop_log();
    }
    controller.join();
    reader.join();
    EXPECT_TRUE(fs::exists(path("a.log")));
}

}  // namespace

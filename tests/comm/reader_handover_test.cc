// Who reads the channel during a call: a reader that waits for a line reads
// it itself, and the receiver thread reads while nobody waits (between
// calls, while a send waits, while the host answers or a callback runs),
// against a real channel. The token's own hand-over is in
// reader_token_test.cc.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "comm/rcc_svld.h"
#include "support/scratch_dir.h"
#include "support/socket_transport.h"

namespace {

using lumo_test::ControllerJoiner;
using lumo_test::ScriptedOwner;
using lumo_test::SocketTransport;
using std::chrono::milliseconds;

// 200 KB of numbered lines: more than the channel's buffers hold, so that
// unless someone reads, the controller's output backs up into the
// connection.
std::string numbered_line(int i) {
    std::string text = std::to_string(i);
    return text + std::string(99 - text.size(), 'm') + "\r\n";
}
std::string numbered_flood(int lines) {
    std::string flood;
    for (int i = 0; i < lines; ++i) flood += numbered_line(i);
    return flood;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A session whose calls read the channel themselves, as over TCP.
class CallerReadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session.connect();
        session.show_first_prompt();
    }

    // Before the session, so that the session's log is closed before its
    // folder goes.
    lumo_test::ScratchDir scratch;
    ScriptedOwner owner;
    SocketTransport session{&owner, true};
};

TEST_F(CallerReadsTest, BetweenCallsTheReceiverReadsWhatComes) {
    std::string log_path = (scratch.path() / "between.log").string();
    session.start_log(log_path.c_str());

    std::thread controller([&] {
        if (session.sent(std::string("x\n").size(), 10000) != "x\n") return;
        session.feed("x\r\nout\r\n> ");
    });
    ControllerJoiner joiner{controller, session};
    std::string response;
    ASSERT_EQ(session.command("x", &response, 20000, false), 0);
    EXPECT_EQ(response, "out\r\n");
    controller.join();

    // No call waits now: the receiver thread takes what comes, into the ring
    // and the log.
    const std::string flood = numbered_flood(2000);
    std::thread late([&] { session.feed(flood); });
    ControllerJoiner late_joiner{late, session};
    EXPECT_TRUE(SocketTransport::wait_until(
        [&] { return session.recv_buffer().size() >= flood.size(); }, 20000));
    EXPECT_EQ(session.queued(), 0);
    session.stop_log();
    EXPECT_NE(file_text(log_path).find(flood), std::string::npos);
}

TEST_F(CallerReadsTest, ASendThatWaitsLeavesTheReadingToTheReceiver) {
    // A command line longer than the channel's buffers: its send waits for
    // the controller to read, and the controller first sends output of its
    // own, which someone must read meanwhile.
    const std::string command(4 * 1024 * 1024, 'c');
    const std::string flood = numbered_flood(2000);
    bool drained_while_sending = false;
    std::atomic<bool> command_returned{false};
    std::atomic<bool> fed{false};
    std::string received;
    std::thread feeder;
    ControllerJoiner feeder_joiner{feeder, session};
    std::thread controller([&] {
        received = session.sent(1, 10000);  // the send has begun
        if (received.empty()) return;
        feeder = std::thread([&] {
            session.feed(flood);
            fed = true;
        });
        drained_while_sending =
            SocketTransport::wait_until([&] { return fed && session.queued() == 0; }, 20000) &&
            !command_returned;
        received += session.sent(command.size(), 20000);
    });
    ControllerJoiner joiner{controller, session};

    std::string response;
    EXPECT_EQ(session.command(command.c_str(), &response, 0, false), 0);
    command_returned = true;
    controller.join();
    EXPECT_TRUE(drained_while_sending);
    EXPECT_EQ(received, command + "\n");
    EXPECT_TRUE(SocketTransport::wait_until(
        [&] { return session.recv_buffer().size() >= flood.size(); }, 20000));
}

TEST_F(CallerReadsTest, WhileTheHostAnswersAQuestionTheReceiverReads) {
    std::string file = (scratch.path() / "x.pg").string();

    const int more = 2000;
    std::vector<std::string> lines;
    bool drained_while_asked = false;
    owner.question_handler = [&](const std::string& q, std::string* answer) {
        if (q.find("Overwrite") != std::string::npos) {
            std::this_thread::sleep_for(milliseconds(1000));
            drained_while_asked =
                SocketTransport::wait_until([&] { return session.queued() == 0; }, 20000);
            *answer = "1\r\n";
            return true;
        }
        if (!q.empty()) lines.push_back(q);
        return false;
    };
    std::thread controller([&] {
        std::string command = Zocc::save_command_text(nullptr, nullptr) + "\n";
        if (session.sent(command.size(), 10000) != command) return;
        session.feed("Overwrite? \r\n" + numbered_flood(more) + "> ");
    });
    ControllerJoiner joiner{controller, session};

    EXPECT_GE(session.save(file.c_str(), nullptr, nullptr), 0);
    EXPECT_TRUE(drained_while_asked);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(more));
    for (int i = 0; i < more; ++i) ASSERT_EQ(lines[i], numbered_line(i)) << "line " << i;
}

TEST_F(CallerReadsTest, ASlowCallbackLeavesTheReadingToTheReceiver) {
    std::string log_path = (scratch.path() / "slow.log").string();
    session.start_log(log_path.c_str());

    const int more = 2000;
    const std::string flood = numbered_flood(more);

    std::vector<std::string> handed;
    bool drained_during_callback = false;
    owner.line_handler = [&](const std::string& line, std::string*) {
        handed.push_back(line);
        if (handed.size() == 1) {
            std::this_thread::sleep_for(milliseconds(1000));
            drained_during_callback =
                SocketTransport::wait_until([&] { return session.queued() == 0; }, 20000);
        }
        return true;
    };
    std::thread controller([&] {
        if (session.sent(std::string("run\n").size(), 10000) != "run\n") return;
        session.feed("run\r\nfirst\r\n");
        session.feed(flood + "> ");
    });
    ControllerJoiner joiner{controller, session};

    std::string response;
    EXPECT_EQ(session.command("run", &response, 20000, true), 0);
    EXPECT_TRUE(drained_during_callback);
    ASSERT_EQ(handed.size(), static_cast<std::size_t>(more + 1));
    EXPECT_EQ(handed[0], "first\r\n");
    for (int i = 0; i < more; ++i) ASSERT_EQ(handed[i + 1], numbered_line(i)) << "line " << i;
    session.stop_log();

    // The log holds the echo and every line, in the order they came.
    EXPECT_NE(file_text(log_path).find("run\r\nfirst\r\n" + flood), std::string::npos);
}

// A session that counts how often its receiver's wait is unmuted: each is a
// hand-back of the channel that the next read of the call undoes.
class CountingTransport : public SocketTransport {
  public:
    using SocketTransport::SocketTransport;
    ~CountingTransport() override { close_channel(); }
    void mute_receiver_wait(bool muted) override {
        if (!muted) ++unmutes;
        SocketTransport::mute_receiver_wait(muted);
    }
    std::atomic<int> unmutes{0};
};

std::string file_request(char code) {
    return std::string("\x05\x02") + code + "\x17";
}
std::string file_reply(char code, const std::string& data = "") {
    return std::string("\x02") + code + "    0" + data + "\x17";
}

// Plays the controller's side of a load of content: the file opened, read
// block by block up to its end, closed; after the first block's request
// comes more, which the host is shown while the load goes on.
void serve_load(SocketTransport& session, const std::string& content,
                const std::string& after_first_request = "") {
    const std::string command = Zocc::load_command_text(nullptr) + "\n";
    if (session.sent(command.size(), 10000) != command) return;
    session.feed(file_request('A'));
    if (session.sent(file_reply('A').size(), 10000) != file_reply('A')) return;
    for (std::size_t at = 0;; at += 2910) {
        std::string block = at < content.size() ? content.substr(at, 2910) : "\x1a";
        session.feed(file_request('C') + (at == 0 ? after_first_request : ""));
        if (session.sent(file_reply('C', block).size(), 20000) != file_reply('C', block)) return;
        if (block == "\x1a") break;
    }
    session.feed(file_request('E'));
    if (session.sent(file_reply('E').size(), 10000) != file_reply('E')) return;
    session.feed("> ");
}

TEST_F(CallerReadsTest, WhileTheHostsProgressFunctionRunsTheReceiverReads) {
    std::string file = (scratch.path() / "a.pg").string();
    std::ofstream(file, std::ios::binary) << std::string(100, 'p');
    bool drained_during_progress = false;
    owner.progress_handler = [&](std::int32_t done, std::int32_t) {
        if (done != 100 || owner.progress.size() != 1) return;
        std::this_thread::sleep_for(milliseconds(1000));
        drained_during_progress =
            SocketTransport::wait_until([&] { return session.queued() == 0; }, 20000);
    };
    std::thread controller(
        [&] { serve_load(session, std::string(100, 'p'), numbered_flood(2000)); });
    ControllerJoiner joiner{controller, session};

    EXPECT_EQ(session.load(file.c_str(), nullptr), 0);
    EXPECT_TRUE(drained_during_progress);
}

// A host without a progress function takes no hand-back per block: the
// load's reads follow each other with the receiver's wait kept muted.
TEST(CallerReadsLoadTest, ALoadForAHostWithoutProgressFunctionKeepsTheChannel) {
    lumo_test::ScratchDir scratch;
    std::string file = (scratch.path() / "a.pg").string();
    const int blocks = 60;
    const std::string content(blocks * 2910 - 10, 'p');
    std::ofstream(file, std::ios::binary) << content;
    ScriptedOwner owner;
    owner.listens_to_progress = false;
    CountingTransport session{&owner, true};
    session.connect();
    session.show_first_prompt();
    std::thread controller([&] { serve_load(session, content); });
    ControllerJoiner joiner{controller, session};
    session.unmutes = 0;

    EXPECT_EQ(session.load(file.c_str(), nullptr), 0);
#ifndef _WIN32
    // The open, the close and the call's end. (Winsock has no send that does
    // not wait, so there each reply of the load hands the channel back
    // whatever the reports do: nothing to count.)
    EXPECT_LT(session.unmutes.load(), 10);
#endif
    // Every report is made all the same.
    ASSERT_EQ(owner.progress.size(), static_cast<std::size_t>(blocks + 2));
    EXPECT_EQ(owner.progress[0], std::make_pair(2910, static_cast<std::int32_t>(content.size())));
    EXPECT_EQ(owner.progress.back(), std::make_pair(-1, static_cast<std::int32_t>(content.size())));
}

}  // namespace

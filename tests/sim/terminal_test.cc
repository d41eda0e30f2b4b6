// The simulator's terminal over real loopback sockets: login, echo, prompt,
// the command set and the switches.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/error_messages.h"
#include "sim/qorsim.h"
#include "support/host.h"

namespace qorsim_test {
namespace {

using qorsim::DropPoint;
using qorsim::Options;
using qorsim::PromptMode;
using qorsim::Simulator;

// Owns the simulator that a test's hosts talk to. Connections are addressed by index, counted from
// 0 in the order they were made, so a test with several hosts must keep track of its connect
// order. Hosts are locals of the test body and are gone before sim_ is destroyed.
class TerminalTest : public ::testing::Test {
  protected:
    // Options are handed over at construction; changing them on a running simulator goes through
    // update_options(). The ASSERTs only leave this helper, so a test continues after a failed
    // start.
    void start(Options options = {}) {
        sim_ = std::make_unique<Simulator>(std::move(options));
        ASSERT_TRUE(sim_->start());
        ASSERT_NE(sim_->port(), 0);
    }
    // An ASSERT needs a function returning void, so a failed connection is only recorded here and
    // the caller still gets its host.
    std::unique_ptr<Host> connect() {
        auto host = std::make_unique<Host>(sim_->port());
        EXPECT_TRUE(host->connected());
        return host;
    }
    // The host's bytes have reached the terminal and it has acted on them.
    void settle(std::size_t conn, std::string_view last_sent) {
        // The order matters: a terminal that has not yet seen the bytes may well be idle, so
        // waiting for idle alone could return too early. Tests call this before checking that
        // nothing was sent, since an empty pending() proves little while the terminal still has
        // work to do.
        ASSERT_TRUE(sim_->wait_for_received(conn, last_sent, kWait));
        ASSERT_TRUE(sim_->wait_for_idle(conn, kWait));
    }

    std::unique_ptr<Simulator> sim_;
};

TEST_F(TerminalTest, LoginTakesOpenerAndNameThenShowsPromptAtLineStart) {
    start();
    auto host = connect();
    host->send(kOpener);
    // Waiting here makes the opener reach the terminal ahead of the name, so the two are handled
    // as separate arrivals.
    ASSERT_TRUE(sim_->wait_for_received(0, kOpener, kWait));
    host->send("user\r\n");
    auto greeting = host->read_until("> ");
    ASSERT_TRUE(greeting);
    // The opener is dropped, not echoed; the name is echoed with CR LF.
    EXPECT_EQ(*greeting, "user\r\n> ");
    // The record holds the raw input, including the opener that the echo leaves out.
    EXPECT_EQ(sim_->received(0), kOpener + "user\r\n");
    EXPECT_EQ(sim_->connection_count(), 1u);
    EXPECT_EQ(sim_->open_connection_count(), 1u);
}

TEST_F(TerminalTest, StockBannerComesFirstWithPromptLookalikeInsideALine) {
    Options options;
    options.banner = qorsim::kStockBanner;
    start(options);
    auto host = connect();
    auto banner = host->read_until("login: ");
    ASSERT_TRUE(banner);
    EXPECT_EQ(*banner, qorsim::kStockBanner);
    EXPECT_NE(banner->find("\r\n"), std::string::npos);
    // A '>' that is not at the start of a line.
    std::size_t gt = banner->find('>');
    ASSERT_NE(gt, std::string::npos);
    EXPECT_NE((*banner)[gt - 1], '\n');
    auto login = host->login();
    ASSERT_TRUE(login);
    EXPECT_EQ(*login, "tuvim\r\n> ");
}

TEST_F(TerminalTest, CommandsEchoPrintAndPrompt) {
    start();
    auto host = connect();
    ASSERT_TRUE(host->login());
    struct Case {
        const char* sent;
        const char* answer;  // echo, output, prompt
    };
    // The cases share one connection and run in order, because the error number carries over. FROB
    // sets 102, which the next line reads back; ERESET returns it to 0; then 105, 101 and 103
    // follow and the last one is what ERROR shows. Commands that succeed do not clear it, and
    // $error(101) only looks up a text. In the long type line, 1+2*3 -4 is one value, 1+6-4 = 3,
    // while a blank with no operator after it starts a new value, giving 9, ab and 3.5.
    const Case cases[] = {
        {"type \"\"", "type \"\"\r\n\r\n> "},
        {"TYPE", "TYPE\r\n\r\n> "},
        {"type ERROR", "type ERROR\r\n0\r\n> "},
        {"", "\r\n> "},
        {"FROB 1", "FROB 1\r\n(E0102) Unknown command\r\n> "},
        {"type ERROR, $ERROR(ERROR)", "type ERROR, $ERROR(ERROR)\r\n102 Unknown command\r\n> "},
        {"type $error(101)",
         "type $error(101)\r\n"
         "Syntax error\r\n> "},
        {"ERESET", "ERESET\r\n> "},
        {"type ERROR", "type ERROR\r\n0\r\n> "},
        // A CR before the LF is not part of the line.
        {"type 5\r", "type 5\r\n5\r\n> "},
        {"type 1+2*3 -4, (1+2)*3 \"a\"+\"b\" 7/2",
         "type 1+2*3 -4, (1+2)*3 \"a\"+\"b\" 7/2\r\n"
         "3 9 ab 3.5\r\n> "},
        {"type \"A\"+$CHR(66), -0", "type \"A\"+$CHR(66), -0\r\nAB 0\r\n> "},
        {"type 1/0", "type 1/0\r\n(E0105) Division by zero\r\n> "},
        {"type \"open", "type \"open\r\n(E0101) Syntax error\r\n> "},
        {"type nothing", "type nothing\r\n(E0103) Undefined name\r\n> "},
        {"type ERROR", "type ERROR\r\n103\r\n> "},
        {"LINES 3 10", "LINES 3 10\r\n000001ABCD\r\n000002ABCD\r\n000003ABCD\r\n> "},
        {"lines 2", "lines 2\r\n000001\r\n000002\r\n> "},
        {"LINES x", "LINES x\r\n(E0104) Value out of range\r\n> "},
        {"WAIT 1", "WAIT 1\r\n> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        auto answer = host->command(c.sent);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.answer);
    }
}

TEST_F(TerminalTest, SlowEchoAnswersEveryByteBeforeTheLineIsComplete) {
    Options options;
    options.slow_echo = true;
    start(options);
    auto host = connect();
    ASSERT_TRUE(host->login());
    host->send("ty");
    auto echoed = host->read_until("ty");
    // No line end has been sent yet, so these two bytes can only come from echoing byte by byte.
    // The later answer must then begin at "pe", without repeating them.
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, "ty");
    host->send("pe 1\n");
    auto rest = host->read_until("> ");
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "pe 1\r\n1\r\n> ");
}

TEST_F(TerminalTest, ACoalescingTerminalSendsTheSameBytes) {
    Options options;
    options.coalesce = true;
    start(options);
    auto host = connect();
    ASSERT_TRUE(host->login());
    // Repeating the command exposes bytes held back from one answer, as they would turn up at the
    // front of the next.
    for (int i = 0; i < 3; ++i) {
        auto answer = host->command("type 1");
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, "type 1\r\n1\r\n> ");
    }
}

TEST_F(TerminalTest, LinesOfAMillionBytesArriveWhole) {
    start();
    auto host = connect();
    ASSERT_TRUE(host->login());
    auto answer = host->command("LINES 20000 50");
    ASSERT_TRUE(answer);
    // Each line is 50 characters plus CR LF, so 20000 * 52 = 1040000 bytes, with 16 for the echoed
    // command and 2 for the prompt: 1040018 in all. The last line is six digits and 44 letters, A
    // to Z and then A to R.
    EXPECT_EQ(answer->size(), std::string("LINES 20000 50\r\n").size() + 20000 * 52 + 2);
    EXPECT_NE(answer->find("\r\n020000ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQR\r\n> "),
              std::string::npos);
}

TEST_F(TerminalTest, QuestionWaitsWithoutLineEndForTheTypedAnswer) {
    start();
    auto host = connect();
    ASSERT_TRUE(host->login());
    host->send("ASK\n");
    auto question = host->read_until("(Yes:1, No:0) ");
    ASSERT_TRUE(question);
    EXPECT_EQ(*question, "ASK\r\nAre you sure ? (Yes:1, No:0) ");
    // Without this wait, a prompt wrongly sent after the question could still be on its way when
    // pending() is checked.
    settle(0, "ASK\n");
    EXPECT_EQ(host->pending(), "");
    host->send("1\r\n");
    auto rest = host->read_until("\r\n> ");
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "1\r\nAnswer: 1\r\n> ");

    host->send("ASK \"Continue? \"\n");
    // The echoed command contains the question text too. The leading line feed makes the read stop
    // at the question itself and not inside the echo. This question stays unanswered, so the test
    // also ends with a terminal that is waiting for input.
    auto custom = host->read_until("\nContinue? ");
    ASSERT_TRUE(custom);
    EXPECT_EQ(*custom, "ASK \"Continue? \"\r\nContinue? ");
}

TEST_F(TerminalTest, SwitchesReachOpenConnections) {
    start();
    auto host = connect();
    ASSERT_TRUE(host->login());

    sim_->update_options([](Options& o) { o.echo = false; });
    auto quiet = host->command("type 1");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, "1\r\n> ");

    sim_->update_options([](Options& o) {
        o.echo = true;
        o.control_code = 0x07;
    });
    auto bell = host->command("type 2");
    ASSERT_TRUE(bell);
    // The control code goes out between the echo and the output. The literal is split because a
    // hex escape takes every hex digit that follows: "\x072" would not be a bell and a 2.
    EXPECT_EQ(*bell,
              "type 2\r\n\x07"
              "2\r\n> ");

    sim_->update_options([](Options& o) {
        o.control_code = 0;
        o.prompt = PromptMode::kNever;
    });
    // command() reads up to a prompt, and none comes here, so the test sends the line itself and
    // reads to the end of the output. The exact match for "type 4" below also shows that no late
    // prompt was left over from this command.
    host->send("type 3\n");
    auto no_prompt = host->read_until("\r\n3\r\n");
    ASSERT_TRUE(no_prompt);
    EXPECT_EQ(*no_prompt, "type 3\r\n3\r\n");
    sim_->update_options([](Options& o) { o.prompt = PromptMode::kAlways; });
    auto back = host->command("type 4");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "type 4\r\n4\r\n> ");
}

TEST_F(TerminalTest, SynAsksForCrLfWhichIsNotTakenForACommand) {
    Options options;
    options.control_code = 0x16;
    start(options);
    auto host = connect();
    ASSERT_TRUE(host->login());
    auto syn = host->command("type 1");
    ASSERT_TRUE(syn);
    EXPECT_EQ(*syn,
              "type 1\r\n\x16"
              "1\r\n> ");
    // Switching the code off first keeps the next answer plain. The terminal still owes the
    // earlier SYN its CR LF and swallows it; taken as an empty command, it would put an extra
    // prompt before the echo of "type 2".
    sim_->update_options([](Options& o) { o.control_code = 0; });
    host->send("\r\n");  // the host's answer to the SYN
    auto next = host->command("type 2");
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "type 2\r\n2\r\n> ");
    // Without a SYN before it, an empty line is a command again.
    auto empty = host->command("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "\r\n> ");
}

TEST_F(TerminalTest, NoPromptAfterLoginButAfterCommands) {
    Options options;
    options.prompt = PromptMode::kNotAfterLogin;
    start(options);
    auto host = connect();
    host->send(kOpener + "tuvim\r\n");
    auto echo = host->read_until("tuvim\r\n");
    ASSERT_TRUE(echo);
    settle(0, "tuvim\r\n");
    EXPECT_EQ(host->pending(), "");
    auto answer = host->command("type 7");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "type 7\r\n7\r\n> ");
}

TEST_F(TerminalTest, SilentSaysNothingUntilSwitchedBack) {
    Options options;
    options.silent = true;
    options.banner = qorsim::kStockBanner;
    start(options);
    auto host = connect();
    host->send(kOpener + "tuvim\r\ntype 1\n");
    // The first command has to be finished while the terminal is still silent. Switching back
    // earlier could let part of its answer out.
    settle(0, "type 1\n");
    sim_->update_options([](Options& o) { o.silent = false; });
    auto answer = host->command("type 2");
    ASSERT_TRUE(answer);
    // No banner, no login echo, no prompt, nothing for the first command.
    EXPECT_EQ(*answer, "type 2\r\n2\r\n> ");
    EXPECT_EQ(sim_->received(0), kOpener + "tuvim\r\ntype 1\ntype 2\n");
}

TEST_F(TerminalTest, DropPoints) {
    struct Case {
        DropPoint drop;
        const char* command;  // sent after the login, when there is one
        const char* seen;     // all the host receives before the end
    };
    const Case cases[] = {
        {DropPoint::kAtAccept, nullptr, ""},
        {DropPoint::kMidLogin, nullptr, "tuvim\r\n"},
        {DropPoint::kMidCommand, "LINES 5", "tuvim\r\n> LINES 5\r\n000001\r\n"},
        {DropPoint::kMidCommand, "ERESET", "tuvim\r\n> ERESET\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen);
        Options options;
        options.drop = c.drop;
        start(options);
        auto host = connect();
        host->send(kOpener + "tuvim\r\n");
        if (c.command) {
            ASSERT_TRUE(host->read_until("\n> "));
            host->send(std::string(c.command) + "\n");
        }
        auto seen = host->read_to_end();
        ASSERT_TRUE(seen);
        // The wait for the prompt above already consumed the login's echo and prompt, so they are
        // put back before comparing. Cases without a command read everything in one go.
        std::string all = c.command ? "tuvim\r\n> " + *seen : *seen;
        EXPECT_EQ(all, c.seen);
        EXPECT_TRUE(sim_->wait_for_close(0, kWait));
        EXPECT_EQ(sim_->open_connection_count(), 0u);
        // Ends this simulator before the next is built, since the assignment in start() would
        // construct the new one first. With a fresh simulator the next case's connection is number
        // 0 again.
        sim_.reset();
    }
}

TEST_F(TerminalTest, LogoutAndDropCloseTheConnection) {
    start();
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first->login());
    ASSERT_TRUE(second->login());
    first->send("LOGOUT\n");
    auto rest = first->read_to_end();
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "LOGOUT\r\n");
    // Index 1 is the second host, which connected after the first. Here the simulator closes the
    // connection, where LOGOUT was the host's request.
    sim_->drop(1);
    EXPECT_TRUE(second->read_to_end());
    EXPECT_TRUE(sim_->wait_for_close(0, kWait));
    EXPECT_TRUE(sim_->wait_for_close(1, kWait));
    EXPECT_EQ(sim_->open_connection_count(), 0u);
}

TEST_F(TerminalTest, ManyConnectionsShareTheControllersErrorNumber) {
    start();
    constexpr int kHosts = 8;
    std::unique_ptr<Host> hosts[kHosts];
    for (auto& host : hosts) {
        host = connect();
        ASSERT_TRUE(host->login());
    }
    ASSERT_TRUE(sim_->wait_for_connections(kHosts, kWait));
    EXPECT_EQ(sim_->open_connection_count(), static_cast<std::size_t>(kHosts));
    // An error on one terminal is the controller's: every other sees it, and
    // a reset on any of them clears it for all.
    auto answer = hosts[3]->command("BAD");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "BAD\r\n(E0102) Unknown command\r\n> ");
    // Includes the host that caused the error. Reading the number does not clear it, or only the
    // first of the eight would see 102.
    for (auto& host : hosts) {
        answer = host->command("type ERROR");
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, "type ERROR\r\n102\r\n> ");
    }
    ASSERT_TRUE(hosts[6]->command("ERESET"));
    for (auto& host : hosts) {
        answer = host->command("type ERROR");
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, "type ERROR\r\n0\r\n> ");
    }
}

// Threads and open descriptors of this process, where the system shows them;
// called with a simulator running.
std::optional<std::pair<long, long>> threads_and_descriptors() {
    std::ifstream status("/proc/self/status");
    std::error_code ec;
    if (!status || !std::filesystem::is_directory("/proc/self/fd", ec)) return std::nullopt;
    long threads = -1;
    for (std::string line; std::getline(status, line);) {
        // The number follows the eight characters of "Threads:" after white space, which stol
        // skips. If no such line exists, threads stays -1 and the check below reports no figures.
        if (line.rfind("Threads:", 0) == 0) threads = std::stol(line.substr(8));
    }
    // A /proc that does not describe this process (under Wine it is the
    // emulator's): this thread and the simulator's acceptor and reaper
    // make three at least.
    if (threads < 3) return std::nullopt;
    long descriptors = 0;
    // The count includes the descriptors of this iteration and of the open status stream. Each
    // call has the same ones, so they cancel out when two results are compared.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++descriptors;
    }
    return std::make_pair(threads, descriptors);
}

TEST_F(TerminalTest, EachConnectionTakesOneThreadAndIsFreedWhenItCloses) {
    Options options;
    options.record = false;
    start(options);
    // Taken after start(), so the simulator's own threads and listening socket are part of the
    // baseline and only the connections make a difference.
    const auto before = threads_and_descriptors();
    if (!before) GTEST_SKIP() << "no /proc of this process on this system";
    constexpr int kHosts = 16;
    std::vector<std::unique_ptr<Host>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        hosts.push_back(connect());
        ASSERT_TRUE(hosts.back()->login());
    }
    const auto open = threads_and_descriptors();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->first, before->first + kHosts);
    EXPECT_EQ(open->second, before->second + 2 * kHosts);  // both ends in this process
    // Closed by the hosts, with no further connect to come: the simulator's
    // ends go at once.
    hosts.clear();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    auto now = threads_and_descriptors();
    // The simulator notices the closed hosts on its own threads, so the figures are polled until
    // they equal the baseline. If they never do, the last sample fails the comparison below.
    while (now && now != before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = threads_and_descriptors();
    }
    EXPECT_EQ(now, before);
    EXPECT_EQ(sim_->open_connection_count(), 0u);
}

TEST_F(TerminalTest, PushSendsRawBytesAndRecordsKeepOffsets) {
    start();
    auto host = connect();
    ASSERT_TRUE(host->login());
    // Split so that the A is not read as a third hex digit of the escape before it. The length is
    // given explicitly: four bytes.
    const std::string frame(
        "\x05\x02"
        "A\x17",
        4);
    ASSERT_TRUE(sim_->push(0, frame));
    auto pushed = host->read_until(frame);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, frame);
    // Marks the end of the login's bytes. A search from here finds the new command but not the
    // name "tuvim", although the full record contains it.
    std::size_t mark = sim_->received(0).size();
    host->send("type 1\n");
    EXPECT_TRUE(sim_->wait_for_received(0, "type 1\n", kWait, mark));
    EXPECT_FALSE(sim_->wait_for_received(0, "tuvim", 0ms, mark));
    EXPECT_FALSE(sim_->push(7, "x"));
    EXPECT_EQ(sim_->received(7), "");
}

// Pauses are cut short by stop(): the prompt's blank and a slow line never
// leave, and stop returns at once although hosts are connected and waiting.
TEST_F(TerminalTest, StopCutsPausesShortAndClosesEveryConnection) {
    Options options;
    // Ten minutes, far beyond the test's limits, so anything that arrives after the pause or a
    // late return from stop() would show that a pause was not cut.
    options.split_prompt_ms = 600'000;
    start(options);
    auto split = connect();
    split->send(kOpener + "tuvim\r\n");
    auto first_half = split->read_until("\r\n>");
    ASSERT_TRUE(first_half);
    EXPECT_EQ(*first_half, "tuvim\r\n>");

    // The first connection is already inside its pause and stays there. The split has to be off
    // before the next login, which would otherwise wait ten minutes for the blank of its prompt.
    sim_->update_options([](Options& o) {
        o.split_prompt_ms = 0;
        o.line_delay_ms = 600'000;
    });
    auto slow = connect();
    ASSERT_TRUE(slow->login());
    slow->send("LINES 2\n");
    ASSERT_TRUE(slow->read_until("LINES 2\r\n"));
    auto idle = connect();
    // The idle host has sent nothing, so nothing else shows that the simulator has accepted it.
    // Stopping before that would not test the closing of an open connection.
    ASSERT_TRUE(sim_->wait_for_connections(3, kWait));

    auto before = std::chrono::steady_clock::now();
    sim_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_FALSE(sim_->running());
    for (Host* host : {split.get(), slow.get(), idle.get()}) {
        auto rest = host->read_to_end();
        ASSERT_TRUE(rest);
        EXPECT_EQ(*rest, "");
    }
    // The records outlive the stop.
    EXPECT_EQ(sim_->received(0), kOpener + "tuvim\r\n");
    // Stopping a simulator that is already stopped must also return.
    sim_->stop();
}

}  // namespace
}  // namespace qorsim_test

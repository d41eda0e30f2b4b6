// The command engine against a real channel, the test playing the controller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/socket_transport.h"

namespace {

using lumo_test::ScriptedOwner;
using lumo_test::SocketTransport;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct Outcome {
    std::int32_t result;
    std::string response;
};

class CommandEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session.connect();
        session.show_first_prompt();
    }

    // Runs the command on its own thread while the test answers as the
    // controller.
    std::future<Outcome> start(const char* command, std::int32_t tmo, bool use_callback = false,
                               std::size_t max_kept = std::string::npos) {
        return std::async(std::launch::async, [=, this] {
            Outcome out;
            out.result = session.command(command, &out.response, tmo, use_callback, max_kept);
            return out;
        });
    }
    // Waits for the session to send exactly these bytes.
    void expect_sent(const std::string& bytes) { EXPECT_EQ(session.sent(bytes.size()), bytes); }

    ScriptedOwner owner;
    SocketTransport session{&owner};
};

TEST_F(CommandEngineTest, CollectsTheOutputBetweenEchoAndPrompt) {
    auto run = start("type 1", 2000);
    expect_sent("type 1\n");
    session.feed("stale line\r\ntype 1\r\n1\r\nsecond\r\n> ");
    Outcome out = run.get();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.response, "1\r\nsecond\r\n");
}

TEST_F(CommandEngineTest, ThePromptsBlankBelongsToThePromptWhenItArrivesLate) {
    // The blank after a prompt reaches the ring only after the engine
    // discarded pending input for the next command line, so it leads the
    // next line: the echo must still be recognised, and output must not
    // depend on when the blank came.
    auto run = start("type 1\ntype 2", 2000);
    expect_sent("type 1\n");
    session.feed(" type 1\r\n1\r\n>");
    expect_sent("type 2\n");
    session.feed(" type 2\r\n2\r\n> ");
    Outcome out = run.get();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.response, "1\r\ntype 2\r\n2\r\n");
}

TEST_F(CommandEngineTest, TimeOutResults) {
    struct Case {
        const char* name;
        std::string controller;
        std::int32_t result;
        std::string response;
    } cases[] = {
        {"no echo at all", "1\r\n> ", -1, ""},
        {"output, then silence", "type 1\r\n1\r\n", -2, "1\r\n"},
        {"echo only", "type 1\r\n", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto began = steady_clock::now();
        auto run = start("type 1", 300);
        expect_sent("type 1\n");
        session.feed(c.controller);
        Outcome out = run.get();
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.response, c.response);
        EXPECT_GE(steady_clock::now() - began, milliseconds(290));
    }
}

TEST_F(CommandEngineTest, KeepsOnlyWhatTheCallerTakesButReadsToThePrompt) {
    auto run = start("big", 2000, false, 5);
    expect_sent("big\n");
    session.feed("big\r\n" + std::string(100000, 'x') + "\r\nmore\r\n> ");
    Outcome out = run.get();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.response, "xxxxx");
    EXPECT_EQ(session.recv_buffer().size(), 1u);  // only the prompt's blank is left

    // Text that arrived but was not kept still makes a time-out partial.
    auto silent = start("half", 300, false, 0);
    expect_sent("half\n");
    session.feed("half\r\nsome\r\n");
    EXPECT_EQ(silent.get().result, -2);
}

TEST_F(CommandEngineTest, ZeroTimeOutSendsAndReturnsAtOnce) {
    std::string response = "old";
    EXPECT_EQ(session.command("type 1", &response, 0, false), 0);
    EXPECT_EQ(response, "");
    expect_sent("type 1\n");
}

TEST_F(CommandEngineTest, SendsEachLineOfAMultiLineCommand) {
    auto run = start("a\nb\n", 2000);
    expect_sent("a\n");
    session.feed("a\r\nout a\r\n> ");
    expect_sent("b\n");
    session.feed("b\r\nout b\r\n> ");
    expect_sent("\n");  // a trailing LF is a last, empty command line
    session.feed("\r\n> ");
    Outcome out = run.get();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.response, "out a\r\nb\r\nout b\r\n\r\n");
}

TEST_F(CommandEngineTest, ALongCommandsEchoIsRecognisedAcrossItsPieces) {
    // Around and beyond the longest piece a read of the ring delivers.
    const std::size_t lengths[] = {4093, 4094, 4095, 4096, 9000};
    std::vector<std::string> lines;
    owner.line_handler = [&](const std::string& line, std::string*) {
        lines.push_back(line);
        return true;
    };
    for (bool use_callback : {false, true}) {
        for (std::size_t length : lengths) {
            SCOPED_TRACE(testing::Message() << length << (use_callback ? " callback" : ""));
            lines.clear();
            const std::string command = "type \"" + std::string(length - 7, 'a') + "\"";
            auto run = start(command.c_str(), 2000, use_callback);
            expect_sent(command + "\n");
            session.feed(command + "\r\nout\r\n> ");
            Outcome out = run.get();
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(use_callback ? (lines.size() == 1 ? lines[0] : "") : out.response, "out\r\n");
            EXPECT_LE(lines.size(), 1u);
        }
    }
}

TEST_F(CommandEngineTest, OnlyALinesFirstPieceIsThePrompt) {
    auto run = start("go", 2000);
    expect_sent("go\n");
    const std::string long_text(4095, 'x');
    // The ">" comes after a full piece, alone, and waits for the reader's
    // time-out before the rest of its line follows.
    session.feed("go\r\n" + long_text + ">");
    ASSERT_TRUE(SocketTransport::wait_until(
        [&] { return session.recv_buffer().empty() && session.queued() == 0; }, 20000));
    session.feed("tail\r\n> ");
    Outcome out = run.get();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.response, long_text + ">tail\r\n");
}

TEST_F(CommandEngineTest, AnEmptyCommandSendsOneLineEnd) {
    auto run = start("", 2000);
    expect_sent("\n");
    session.feed("\r\nready\r\n> ");
    EXPECT_EQ(run.get().response, "ready\r\n");
}

TEST_F(CommandEngineTest, AnswersSynWithCrLfEvenBeforeTheEcho) {
    auto run = start("go", 2000);
    expect_sent("go\n");
    session.feed("\x16wait\r\n");
    expect_sent("\r\n");
    session.feed("go\r\nx\x16y\r\n");
    expect_sent("\r\n");
    Outcome out = run.get();  // the SYN line ended the command line
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.response, "");
}

TEST_F(CommandEngineTest, AControlCodeEndsTheCommandLineAndIsNotCollected) {
    auto run = start("go", 2000);
    expect_sent("go\n");
    session.feed("go\r\nbefore\r\nring\x07\r\nafter\r\n> ");
    Outcome out = run.get();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.response, "before\r\n");
}

TEST_F(CommandEngineTest, CallbackModeHandsEveryLineButThePromptToOnLine) {
    std::vector<std::string> lines;
    owner.line_handler = [&](const std::string& line, std::string*) {
        lines.push_back(line);
        return true;
    };
    auto run = start("go", 2000, true);
    expect_sent("go\n");
    session.feed("go\r\nring\x07\r\nplain\r\n> ");
    Outcome out = run.get();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.response, "");
    EXPECT_EQ(lines, (std::vector<std::string>{"ring \r\n", "plain\r\n"}));
}

TEST_F(CommandEngineTest, OnLineFalseSendsTheReplyAndEndsOnlyThatCommandLine) {
    int calls = 0;
    owner.line_handler = [&](const std::string&, std::string* reply) {
        ++calls;
        *reply = calls == 1 ? "1\r\n" : "";
        return calls != 1;
    };
    auto run = start("ask\nnext", 2000, true);
    expect_sent("ask\n");
    session.feed("ask\r\nAre you sure ? (Yes:1, No:0)\r\n");
    expect_sent("1\r\n");
    expect_sent("next\n");
    session.feed("next\r\nfine\r\n> ");
    EXPECT_EQ(run.get().result, 0);
    EXPECT_EQ(calls, 3);  // the second line's echo is output like any other line
}

TEST_F(CommandEngineTest, CallbackModeTimesOutWithMinusOneEvenAfterLines) {
    owner.line_handler = [](const std::string&, std::string*) { return true; };
    auto run = start("go", 300, true);
    expect_sent("go\n");
    session.feed("go\r\nsome\r\n");
    EXPECT_EQ(run.get().result, -1);
}

TEST_F(CommandEngineTest, AStaleReleaseDoesNotRepeatTheLastLine) {
    std::vector<std::string> lines;
    std::jthread late_prompt;  // joined when the test ends, however it ends
    owner.line_handler = [&](const std::string& line, std::string*) {
        lines.push_back(line);
        if (lines.size() == 1) {
            // A release without a line behind it, as a timed-out read that
            // took a complete line leaves one.
            session.recv_buffer().release_line();
            late_prompt = std::jthread([this] {
                std::this_thread::sleep_for(milliseconds(200));
                session.feed("> ");
            });
        }
        return true;
    };
    auto run = start("go", 3000, true);
    expect_sent("go\n");
    session.feed("go\r\nonly once\r\n");
    EXPECT_EQ(run.get().result, 0);
    EXPECT_EQ(lines, std::vector<std::string>{"only once\r\n"});
}

TEST_F(CommandEngineTest, DrainHandsOverWhatTheRingHolds) {
    session.feed("left\r\nover");
    ASSERT_TRUE(SocketTransport::wait_until([&] { return session.recv_buffer().size() == 10; }));
    std::string response;
    EXPECT_EQ(session.command(nullptr, &response, 1000, false), 0);
    EXPECT_EQ(response, "left\r\nover");
    EXPECT_EQ(session.sent(1, 100), "");  // a drain sends nothing

    std::vector<std::string> seen;
    owner.line_handler = [&](const std::string& line, std::string*) {
        seen.push_back(line);
        return true;
    };
    EXPECT_EQ(session.command(nullptr, &response, 1000, true), 0);
    EXPECT_EQ(seen, std::vector<std::string>{""});
}

TEST_F(CommandEngineTest, ReleasesTheMutexWhenOnLineThrows) {
    owner.line_handler = [](const std::string&, std::string*) -> bool {
        throw std::runtime_error("host failure");
    };
    auto run = start("go", 2000, true);
    expect_sent("go\n");
    session.feed("go\r\nline\r\n");
    EXPECT_THROW(run.get(), std::runtime_error);
    // Another thread can take the session at once.
    auto again = std::async(std::launch::async, [&] {
        std::string response;
        return session.command("x", &response, 0, false);
    });
    ASSERT_EQ(again.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(again.get(), 0);
}

}  // namespace

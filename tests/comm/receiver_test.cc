// The receiver thread against a real channel: how received bytes become lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "support/scratch_dir.h"
#include "support/socket_transport.h"

namespace {

using lumo_test::ScriptedOwner;
using lumo_test::SocketTransport;

class ReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override { session.connect(); }

    // The next line, waiting up to tmo ms; "<none>" when get gives -1.
    std::string line(std::int32_t tmo = 2000) {
        std::string text;
        bool timeouted = false;
        if (session.recv_buffer().get(&text, tmo, &timeouted) < 0) return "<none>";
        return text;
    }
    // The next line and whether it came only because the wait ran out.
    std::pair<std::string, bool> line_and_timeout(std::int32_t tmo) {
        std::string text;
        bool timeouted = false;
        if (session.recv_buffer().get(&text, tmo, &timeouted) < 0) text = "<none>";
        return {text, timeouted};
    }

    ScriptedOwner owner;
    SocketTransport session{&owner};
};

TEST_F(ReceiverTest, DropsEverythingBeforeTheFirstPromptAtTheStartOfALine) {
    session.feed("Welcome > to the controller\r\nlogin: >x\r\r>still banner\r\n");
    // Give the receiver time to have read all of it; nothing may come out.
    EXPECT_EQ(line(300), "<none>");
    EXPECT_EQ(session.link_state(), 0);
    session.feed("\n> ");
    ASSERT_TRUE(SocketTransport::wait_until([&] { return session.link_state() == 1; }));
    EXPECT_EQ(line_and_timeout(300), std::make_pair(std::string(" "), true));
}

TEST_F(ReceiverTest, APromptAfterDleAlsoEndsTheBanner) {
    session.feed("banner\x10>");
    EXPECT_TRUE(SocketTransport::wait_until([&] { return session.link_state() == 1; }));
}

TEST_F(ReceiverTest, SplitsLinesAtLineEndsPromptsAndDle) {
    session.show_first_prompt();
    session.feed("abc\r\n> x>y\x10z\n");
    EXPECT_EQ(line(), "abc\r\n");
    EXPECT_EQ(line(), ">");
    EXPECT_EQ(line(), " x>y\x10");
    EXPECT_EQ(line(), "z\n");
}

TEST_F(ReceiverTest, LeavesTheBlankAfterThePromptAsAnUnfinishedLine) {
    session.show_first_prompt();
    session.feed("abc\r\n> ");
    EXPECT_EQ(line(), "abc\r\n");
    EXPECT_EQ(line(), ">");
    auto [text, timeouted] = line_and_timeout(200);
    EXPECT_EQ(text, " ");
    EXPECT_TRUE(timeouted);
}

TEST_F(ReceiverTest, AFrameAfterTwoBytesStartsALineOfItsOwn) {
    session.show_first_prompt();
    session.feed(
        "ab\x05\x02"
        "da\nta\x17"
        "\x05\x02"
        "C\x17"
        "x\x05y\n");
    EXPECT_EQ(line(), "ab");  // ended by a break, no line end
    EXPECT_EQ(line(),
              "\x05\x02"
              "da\nta\x17");
    EXPECT_EQ(line(),
              "\x05\x02"
              "C\x17");             // ENQ first in its line: kept in place
    EXPECT_EQ(line(), "x\x05y\n");  // ENQ second in its line: kept in place
}

TEST_F(ReceiverTest, InsideAFrameOnlyItsEtbEndsTheLine) {
    session.show_first_prompt();
    // A program line may hold a DLE, a prompt sign after it, or an ENQ.
    const std::string frame =
        "\x05\x02"
        "Dab\x10>cd\x05\x02xy\n\x17";
    session.feed(frame + "after\x10>");
    EXPECT_EQ(line(), frame);
    EXPECT_EQ(line(), "after\x10");  // outside a frame a DLE still ends the line
    EXPECT_EQ(line(), ">");
}

TEST_F(ReceiverTest, EachPieceTellsWhereItStandsInItsLine) {
    session.show_first_prompt();
    session.feed(std::string(5000, 'x') + "\n" + "ab");
    struct Piece {
        std::size_t size;
        bool starts_line;
        bool ends_line;
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> pieces;
    for (int i = 0; i < 3; ++i) {
        bool starts = session.recv_buffer().at_line_start();
        bool timeouted = false;
        bool ended = false;
        std::string text;
        ASSERT_GE(session.recv_buffer().get(&text, 300, &timeouted, &ended), 0);
        pieces.push_back({text.size(), starts, ended});
    }
    EXPECT_EQ(pieces,
              (std::vector<Piece>{{4095, true, false}, {906, false, true}, {2, true, false}}));
    EXPECT_FALSE(session.recv_buffer().at_line_start());  // "ab" goes on
}

TEST_F(ReceiverTest, ATimedOutReadLeavesAnUnfinishedFrameInPlace) {
    session.show_first_prompt();
    session.feed(
        "\x05\x02"
        "A");
    EXPECT_EQ(line(200), "<none>");
    session.feed("\x17");
    EXPECT_EQ(line(),
              "\x05\x02"
              "A\x17");
}

TEST_F(ReceiverTest, AQuestionWithoutLineEndArrivesWhenTheWaitRunsOut) {
    session.show_first_prompt();
    session.feed("Are you sure ? (Yes:1, No:0)");
    ASSERT_TRUE(SocketTransport::wait_until([&] { return session.recv_buffer().size() == 28; }));
    auto [text, timeouted] = line_and_timeout(100);
    EXPECT_EQ(text, "Are you sure ? (Yes:1, No:0)");
    EXPECT_TRUE(timeouted);
}

TEST_F(ReceiverTest, RawModeMakesEveryByteALine) {
    session.show_first_prompt();
    session.transfer_context().set_raw_mode(true);
    session.feed("\n>a");
    EXPECT_EQ(line(), "\n");
    EXPECT_EQ(line(), ">");
    EXPECT_EQ(line(), "a");
}

TEST_F(ReceiverTest, ANulByteCutsTheLineButKeepsItsEnd) {
    session.show_first_prompt();
    const char bytes[] = "abc\0def\r\nsecond\r\nab\0cd\n\0\r\nx\0y\x10";
    session.feed(std::string(bytes, sizeof bytes - 1));
    EXPECT_EQ(line(), "abc\r\n");
    EXPECT_EQ(line(), "second\r\n");
    EXPECT_EQ(line(), "ab\n");
    EXPECT_EQ(line(), "\r\n");
    EXPECT_EQ(line(), "x\x10");
}

TEST_F(ReceiverTest, ALoneStxIsText) {
    // Only ENQ STX opens a frame; a program may print byte 2 anywhere.
    session.show_first_prompt();
    session.feed(
        "abc\x02"
        "def\r\n> \x02\n");
    EXPECT_EQ(line(),
              "abc\x02"
              "def\r\n");
    EXPECT_EQ(line(), ">");
    EXPECT_EQ(line(), " \x02\n");
}

TEST_F(ReceiverTest, ALongLineArrivesInPiecesWithoutWaiting) {
    session.show_first_prompt();
    session.feed(std::string(5000, 'x') + "\n" + "next\n");
    EXPECT_EQ(line().size(), 4095u);
    // The rest of the line and the next line need no wait of their own.
    auto [rest, rest_timeouted] = line_and_timeout(5000);
    EXPECT_EQ(rest, std::string(905, 'x') + "\n");
    EXPECT_FALSE(rest_timeouted);
    auto [next, next_timeouted] = line_and_timeout(5000);
    EXPECT_EQ(next, "next\n");
    EXPECT_FALSE(next_timeouted);
}

TEST_F(ReceiverTest, AnUnfinishedLongLineIsHandedOverAsSoonAsAPieceIsWaiting) {
    session.show_first_prompt();
    // No line end yet: every full piece is there at once, only the rest
    // waits for the reader's time-out.
    session.feed(std::string(3 * 4095 + 10, 'y'));
    for (int i = 0; i < 3; ++i) {
        auto [piece, timeouted] = line_and_timeout(60000);
        EXPECT_EQ(piece, std::string(4095, 'y')) << i;
        EXPECT_FALSE(timeouted) << i;
    }
    ASSERT_TRUE(SocketTransport::wait_until([&] { return session.recv_buffer().size() == 10; }));
    EXPECT_EQ(line_and_timeout(100), std::make_pair(std::string(10, 'y'), true));
}

TEST_F(ReceiverTest, AFullRingStopsReadingAndLosesNothing) {
    session.show_first_prompt();
    // More than the ring and the channel together hold: the receiver must
    // stop reading while the ring is full, and lose nothing.
    const int chunks = 30000;  // 3,000,000 bytes of numbered lines
    auto chunk = [](int i) {
        std::string text = std::to_string(i);
        return text + std::string(99 - text.size(), 'a') + "\n";
    };
    std::thread controller([&] {
        std::string all;
        for (int i = 0; i < chunks; ++i) all += chunk(i);
        session.feed(all);
    });
    lumo_test::ControllerJoiner joiner{controller, session};

    ASSERT_TRUE(SocketTransport::wait_until(
        [&] { return session.recv_buffer().full() && session.queued() > 0; }, 60000));
    std::size_t held = session.recv_buffer().size();
    EXPECT_EQ(held, Zocc::RecvBuffer::kCapacity - 1);
    for (int i = 0; i < chunks; ++i) {
        ASSERT_EQ(line(), chunk(i)) << "line " << i;
    }
    EXPECT_EQ(line(100), "<none>");
}

TEST_F(ReceiverTest, EndsWhenThePeerCloses) {
    session.show_first_prompt();
    EXPECT_FALSE(session.receiver_ended());
    session.hang_up();
    ASSERT_TRUE(SocketTransport::wait_until([&] { return session.receiver_ended(); }));
    EXPECT_EQ(session.link_state(), 3);
    auto [text, timeouted] = line_and_timeout(100);
    EXPECT_EQ(text, "<none>");
    EXPECT_TRUE(timeouted);
}

// A transport whose reads return no more than the next cut of a plan, as a
// channel that delivers what is waiting in pieces of any size would.
class CutTransport : public SocketTransport {
  public:
    CutTransport(Zocc::CCommu* session_owner, std::vector<std::int32_t> cuts,
                 bool caller_reads = false)
        : SocketTransport(session_owner, caller_reads), cuts_(std::move(cuts)) {}
    ~CutTransport() override { close_channel(); }
    std::int32_t recv(void* buf, std::int32_t len) override {
        std::int32_t cut = cuts_.empty() ? len : cuts_[next_++ % cuts_.size()];
        return SocketTransport::recv(buf, std::min(len, cut));
    }

  private:
    std::vector<std::int32_t> cuts_;
    std::size_t next_ = 0;  // the reader's only
};

struct Received {
    std::vector<std::string> lines;
    std::string log;
    bool operator==(const Received&) const = default;
};

// Every byte is at hand: a line takes long only where each read is costly,
// and a wait that ran out would show as a different division. Under Wine
// each wait for readability is a round trip to the Wine server: at one byte
// per read on a busy machine a piece of a line can take a minute.
#ifdef _WIN32
constexpr std::int32_t kSplitLineWaitMs = 600000;
#else
constexpr std::int32_t kSplitLineWaitMs = 60000;
#endif

// Feeds stream to a fresh session read with the given cuts and collects
// every line up to the closing "END\n", and what reached the log.
Received receive_with_cuts(const std::string& stream, std::vector<std::int32_t> cuts,
                           bool caller_reads = false) {
    lumo_test::ScratchDir scratch;
    std::string log_path = (scratch.path() / "split.log").string();
    ScriptedOwner owner;
    Received got;
    {
        CutTransport session(&owner, std::move(cuts), caller_reads);
        session.connect();
        session.start_log(log_path.c_str());
        session.feed(stream + "END\n");
        for (int guard = 0; guard < 10000; ++guard) {
            std::string text;
            bool timeouted = false;
            if (session.recv_buffer().get(&text, kSplitLineWaitMs, &timeouted) < 0) {
                got.lines.push_back("<none>");
                break;
            }
            if (text == "END\n") break;
            got.lines.push_back(text + (timeouted ? " <timed out>" : ""));
        }
        session.stop_log();
    }
    std::ifstream in(log_path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header_end = "========================\r\n";
    std::size_t at = all.rfind(header_end);
    got.log = at == std::string::npos ? all : all.substr(at + header_end.size());
    return got;
}

// Streams whose division into lines and log must not depend on how the
// reads cut them: a greeting before the prompt, frames with line ends and
// ENQs inside, a lone STX, a line longer than a piece and a NUL.
const std::string kSplitStreams[] = {
    "Welcome > robot\r\nlogin: x\r\n> abc\r\n> x>y\x10z\n",
    ">ab\x05\x02"
    "da\nta\x17"
    "\x05\x02"
    "C\x17"
    "x\x05y\ntext\r\n",
    ">abc\x02"
    "def\r\n> "
    "\x07ring\r\n",
    ">" + std::string(9000, 'L') + "\r\n" + std::string("a\0b\r\nafter\r\n", 12),
};

TEST(ReceiverSplitTest, EveryCutOfTheSameBytesGivesTheSameLinesAndLog) {
    const auto& streams = kSplitStreams;
    std::mt19937 random(12345);
    for (const std::string& stream : streams) {
        SCOPED_TRACE(stream.substr(0, 40));
        Received whole = receive_with_cuts(stream, {});
        EXPECT_FALSE(whole.lines.empty());
        EXPECT_EQ(receive_with_cuts(stream, {1}), whole) << "one byte per read";
        std::vector<std::int32_t> cuts;
        for (int i = 0; i < 64; ++i) cuts.push_back(1 + static_cast<std::int32_t>(random() % 97));
        EXPECT_EQ(receive_with_cuts(stream, cuts), whole) << "random cuts";
    }
    // What the whole first stream gives, spelled out once.
    Received first = receive_with_cuts(streams[0], {});
    EXPECT_EQ(first.lines, (std::vector<std::string>{" abc\r\n", ">", " x>y\x10", "z\n"}));
    EXPECT_EQ(first.log, " abc\r\n> x>y\x10z\r\nEND\r\n");
    Received last = receive_with_cuts(streams[3], {});
    EXPECT_EQ(last.lines.size(), 5u);
    EXPECT_EQ(last.lines.back(), "after\r\n");
}

TEST(ReceiverSplitTest, ACallerThatReadsTheChannelItselfGivesTheSameLinesAndLog) {
    // The reads fall to the receiver thread or to the waiting reader as they
    // come; the line state carries over between them.
    std::mt19937 random(54321);
    for (const std::string& stream : kSplitStreams) {
        SCOPED_TRACE(stream.substr(0, 40));
        Received whole = receive_with_cuts(stream, {});
        EXPECT_EQ(receive_with_cuts(stream, {}, true), whole) << "whole reads";
        EXPECT_EQ(receive_with_cuts(stream, {1}, true), whole) << "one byte per read";
        std::vector<std::int32_t> cuts;
        for (int i = 0; i < 64; ++i) cuts.push_back(1 + static_cast<std::int32_t>(random() % 97));
        EXPECT_EQ(receive_with_cuts(stream, cuts, true), whole) << "random cuts";
    }
}

}  // namespace

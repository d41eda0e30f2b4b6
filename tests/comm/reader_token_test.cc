// The reader token's hand-over between the receiver thread and a reader
// that waits for a line: what it must not break, against a real channel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "support/socket_transport.h"

namespace {

using lumo_test::ScriptedOwner;
using lumo_test::SocketTransport;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A transport whose receiver thread can be held inside a read: the reads
// that do not wait (the thread's) stop at a gate while it is closed.
class GatedTransport : public SocketTransport {
  public:
    explicit GatedTransport(Zocc::CCommu* session_owner) : SocketTransport(session_owner, true) {}
    ~GatedTransport() override {
        open_gate();
        close_channel();
    }

    std::int32_t recv_within(void* buf, std::int32_t len, std::int32_t ms) override {
        if (ms == 0) {
            std::unique_lock<std::mutex> lock(lock_);
            if (gate_closed_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return !gate_closed_; });
                held_ = false;
            }
        }
        return SocketTransport::recv_within(buf, len, ms);
    }

    void close_gate() {
        std::lock_guard<std::mutex> lock(lock_);
        gate_closed_ = true;
    }
    void open_gate() {
        std::lock_guard<std::mutex> lock(lock_);
        gate_closed_ = false;
        changed_.notify_all();
    }
    // Waits until the receiver thread stands at the closed gate.
    bool wait_until_held() {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, milliseconds(10000), [this] { return held_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool gate_closed_ = false;
    bool held_ = false;
};

struct Piece {
    std::int32_t n;
    std::string text;
    bool timed_out;
};

Piece read_piece(SocketTransport& session, std::int32_t tmo) {
    Piece p{};
    p.n = session.recv_buffer().get(&p.text, tmo, &p.timed_out);
    return p;
}

class ReaderHandoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session.connect();
        session.show_first_prompt();
    }

    ScriptedOwner owner;
    GatedTransport session{&owner};
};

TEST_F(ReaderHandoverTest, AReaderThatComesWhileTheReceiverReadsGetsWhatThatReadBrings) {
    session.close_gate();
    session.feed("abc\r\n");
    ASSERT_TRUE(session.wait_until_held());
    // The reader waits for the receiver's read to end, then for the token.
    auto reader = std::async(std::launch::async, [&] { return read_piece(session, 10000); });
    session.feed("def\r\n");
    // Most often the reader is waiting for the token by now; the outcome is
    // the same when it is not.
    std::this_thread::sleep_for(milliseconds(100));
    session.open_gate();
    Piece first = reader.get();
    EXPECT_EQ(first.text, "abc\r\n");
    EXPECT_FALSE(first.timed_out);
    Piece second = read_piece(session, 10000);
    EXPECT_EQ(second.text, "def\r\n");
    EXPECT_FALSE(second.timed_out);
}

TEST_F(ReaderHandoverTest, ATimeOutThatRunsOutWhileTheTokenMovesGivesThePieceOnce) {
    session.close_gate();
    session.feed("ab");
    ASSERT_TRUE(session.wait_until_held());
    auto began = steady_clock::now();
    auto reader = std::async(std::launch::async, [&] { return read_piece(session, 100); });
    // The reader's time is up before the receiver lets go of the token.
    while (steady_clock::now() - began < milliseconds(300)) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    session.open_gate();
    Piece piece = reader.get();
    EXPECT_EQ(piece.text, "ab");
    EXPECT_TRUE(piece.timed_out);
    // The rest of the line follows as a piece of its own, and the channel is
    // still read by whoever comes next.
    session.feed("cd\r\n");
    EXPECT_FALSE(session.recv_buffer().at_line_start());
    EXPECT_EQ(read_piece(session, 10000).text, "cd\r\n");
    EXPECT_TRUE(session.recv_buffer().at_line_start());
}

TEST_F(ReaderHandoverTest, AnEndFoundWhileAReaderHoldsTheTokenEndsReaderAndReceiver) {
    auto began = steady_clock::now();
    auto reader = std::async(std::launch::async, [&] { return read_piece(session, 20000); });
    session.feed("partial");
    session.hang_up();
    Piece piece = reader.get();
    // The end is seen at once, not at the time-out; whoever read last, the
    // receiver ends and the link is lost.
    EXPECT_LT(steady_clock::now() - began, milliseconds(10000));
    EXPECT_EQ(piece.text, "partial");
    ASSERT_TRUE(SocketTransport::wait_until([&] { return session.receiver_ended(); }));
    EXPECT_EQ(session.link_state(), 3);
    EXPECT_EQ(read_piece(session, 100).n, -1);
}

}  // namespace

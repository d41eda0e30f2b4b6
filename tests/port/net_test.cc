// The socket layer against real loopback peers.
#include "port/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Exercises the socket calls over real loopback connections and connected socket pairs. The
// fixture starts the socket layer before each test and cleans it up afterwards; the guards are
// locals of the test body, so their sockets are closed before that cleanup. Most tests open a
// listener on a free port, connect a client and accept the server's end, then check what one end
// sees when the other sends, stops reading, shuts down or closes. Calls expected to block run on a
// std::async thread while the test thread plays the other side.
const std::uint8_t kLoopback[4] = {127, 0, 0, 1};

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Owns a socket for the length of a test.
class SocketGuard {
  public:
    explicit SocketGuard(port::Socket s = port::kNoSocket) : s_(s) {}
    ~SocketGuard() { reset(); }
    // A copy would close the same socket a second time.
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    port::Socket get() const { return s_; }
    // Closes the socket held so far before taking the new one. Without an argument it just closes,
    // and calling it again then does nothing, so a test may reset early and still leave the rest
    // to the destructor.
    void reset(port::Socket s = port::kNoSocket) {
        if (s_ != port::kNoSocket) port::close_socket(s_);
        s_ = s;
    }

  private:
    port::Socket s_;
};

class NetTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without the socket
    // layer.
    void SetUp() override { ASSERT_TRUE(port::net_startup(2, 0)); }
    void TearDown() override { port::net_cleanup(); }

    // A listener on a free loopback port.
    void listen(SocketGuard* listener, std::uint16_t* port, int backlog = port::kLongestBacklog) {
        // Port 0 asks the system for a free port; the number it picked comes back through port.
        listener->reset(port::tcp_listen(kLoopback, 0, port, backlog));
        ASSERT_NE(listener->get(), port::kNoSocket);
        ASSERT_NE(*port, 0);
    }

    // A client connected to the listener, and the server's end of it.
    void connect_pair(port::Socket listener, std::uint16_t port, SocketGuard* client,
                      SocketGuard* server) {
        client->reset(port::tcp_socket());
        ASSERT_NE(client->get(), port::kNoSocket);
        // One thread can connect first and accept afterwards, because the system completes the
        // connection and queues it on the listener.
        ASSERT_EQ(port::connect_with_timeout(client->get(), kLoopback, port, 5000), 0);
        server->reset(port::tcp_accept(listener));
        ASSERT_NE(server->get(), port::kNoSocket);
    }

    // A stream may hand over a block in pieces, so this loops until n bytes are there and never
    // asks for more than are left: for n = 300 it asks for at most 256 bytes and, if all of them
    // came, then for 44. On an end or an error it returns what it has, which the caller's
    // comparison then shows as too short.
    std::string recv_exactly(port::Socket s, std::size_t n) {
        std::string got;
        char buf[256];
        while (got.size() < n) {
            int r = port::recv_some(s, buf, static_cast<int>(std::min(sizeof buf, n - got.size())));
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }
};

TEST_F(NetTest, StreamPairCarriesBytesBothWays) {
    port::Socket pair[2];
    ASSERT_TRUE(port::stream_pair(pair));
    SocketGuard a(pair[0]), b(pair[1]);

    std::string big(100000, '\0');
    // The pattern runs through all 256 byte values before it repeats, since 7 is odd, so a lost or
    // altered byte shows in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    // The whole block in one direction while the other side reads it.
    auto sender = std::async(std::launch::async,
                             [&] { return port::send_all(a.get(), big.data(), big.size()); });
    // With the send on this thread as well, full buffers could stop it while nobody was reading.
    EXPECT_EQ(recv_exactly(b.get(), big.size()), big);
    EXPECT_TRUE(sender.get());

    // The explicit length of 5 carries the NUL and the byte after it, which a C string would cut
    // off.
    ASSERT_TRUE(port::send_all(b.get(), "\r\n>\0x", 5));
    EXPECT_EQ(recv_exactly(a.get(), 5), std::string("\r\n>\0x", 5));
}

TEST_F(NetTest, ListenAcceptConnectOnLoopback) {
    SocketGuard listener, client, server;
    std::uint16_t port = 0;
    listen(&listener, &port);
    // A wait of 0 only polls: nobody has connected yet, so the listener has nothing to accept.
    EXPECT_EQ(port::wait_readable(listener.get(), 0), 0);
    connect_pair(listener.get(), port, &client, &server);

    EXPECT_EQ(port::send_some(client.get(), "type \"\"\n", 8), 8);
    EXPECT_EQ(recv_exactly(server.get(), 8), "type \"\"\n");
    EXPECT_EQ(port::send_some(server.get(), ">", 1), 1);
    // The wait reports the byte without taking it; the recv below takes it, which is why the last
    // poll finds nothing.
    EXPECT_EQ(port::wait_readable(client.get(), 5000), 1);
    char c = 0;
    EXPECT_EQ(port::recv_some(client.get(), &c, 1), 1);
    EXPECT_EQ(c, '>');
    EXPECT_EQ(port::wait_readable(client.get(), 0), 0);
}

TEST_F(NetTest, ConnectedSocketIsBackInBlockingMode) {
    SocketGuard listener, client, server;
    std::uint16_t port = 0;
    listen(&listener, &port);
    connect_pair(listener.get(), port, &client, &server);

    // A non-blocking socket would fail this recv at once instead of waiting
    // for the byte that comes later.
    auto reader = std::async(std::launch::async, [&] {
        char c = 0;
        int n = port::recv_some(client.get(), &c, 1);
        return n == 1 ? std::string(1, c) : "recv returned " + std::to_string(n);
    });
    // Gives the reader time to enter recv before the byte exists. If the byte came first, a
    // non-blocking socket could pass as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(port::send_some(server.get(), "x", 1), 1);
    EXPECT_EQ(reader.get(), "x");
}

TEST_F(NetTest, ConnectToClosedPortFailsWithinItsTimeout) {
    std::uint16_t port = 0;
    {
        // The guard closes the listener at the end of this block, which leaves a port number that
        // nobody listens on.
        SocketGuard listener;
        listen(&listener, &port);
    }
    SocketGuard client(port::tcp_socket());
    ASSERT_NE(client.get(), port::kNoSocket);
    auto start = Clock::now();
    EXPECT_EQ(port::connect_with_timeout(client.get(), kLoopback, port, 20000), -1);
    // An end within 15 seconds, against a time-out of 20, shows that the connect failed by itself
    // and did not run out its time.
    EXPECT_LT(ms_since(start), 15000);
}

TEST_F(NetTest, ConnectGivesUpAtItsTimeout) {
    // A listener whose accept queue is full drops further connection
    // requests, so the next connect can only end by its time-out.
    SocketGuard listener;
    std::uint16_t port = 0;
    // A backlog of 8 keeps the queue short. Systems may admit somewhat more than they were asked
    // for, so the loop below connects until an attempt fails and does not count to 8.
    listen(&listener, &port, 8);
    std::vector<std::unique_ptr<SocketGuard>> queued;
    bool full = false;
    // Nothing accepts, so finished connections stay queued. The first connect that fails within
    // 300 ms is taken as the sign of a full queue, and the cap of 2000 ends the search where that
    // never happens.
    while (!full && queued.size() < 2000) {
        auto client = std::make_unique<SocketGuard>(port::tcp_socket());
        ASSERT_NE(client->get(), port::kNoSocket);
        full = port::connect_with_timeout(client->get(), kLoopback, port, 300) != 0;
        queued.push_back(std::move(client));
    }
    ASSERT_TRUE(full) << "the accept queue never filled";

    SocketGuard late(port::tcp_socket());
    auto start = Clock::now();
    EXPECT_EQ(port::connect_with_timeout(late.get(), kLoopback, port, 700), -1);
    long long elapsed = ms_since(start);
    // The lower bound rules out an immediate refusal and leaves 100 ms below the time-out of 700
    // for coarse timers; the upper one leaves room for a busy machine.
    EXPECT_GE(elapsed, 600);
    EXPECT_LT(elapsed, 10000);

    // Zero and negative time-outs do not wait.
    for (std::int32_t timeout : {0, -1}) {
        SocketGuard s(port::tcp_socket());
        start = Clock::now();
        EXPECT_EQ(port::connect_with_timeout(s.get(), kLoopback, port, timeout), -1) << timeout;
        EXPECT_LT(ms_since(start), 5000) << timeout;
    }
}

TEST_F(NetTest, NodelayCanBeSetOnAndOff) {
    SocketGuard listener, client, server;
    std::uint16_t port = 0;
    listen(&listener, &port);
    SocketGuard fresh(port::tcp_socket());
    // The option must also be accepted before the socket is connected.
    EXPECT_TRUE(port::set_nodelay(fresh.get(), true));
    connect_pair(listener.get(), port, &client, &server);
    EXPECT_TRUE(port::set_nodelay(client.get(), true));
    EXPECT_TRUE(port::set_nodelay(client.get(), false));
    // Nodelay sockets still carry every byte.
    EXPECT_TRUE(port::set_nodelay(client.get(), true));
    for (char c : std::string("abc")) ASSERT_EQ(port::send_some(client.get(), &c, 1), 1);
    EXPECT_EQ(recv_exactly(server.get(), 3), "abc");
}

TEST_F(NetTest, ShutdownWakesABlockedRecvAndLaterRecvsFail) {
    port::Socket pair[2];
    ASSERT_TRUE(port::stream_pair(pair));
    SocketGuard a(pair[0]), b(pair[1]);

    auto reader = std::async(std::launch::async, [&] {
        char c;
        return port::recv_some(a.get(), &c, 1);
    });
    // The reader may or may not be inside recv yet: both must end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port::shutdown_both(a.get());
    // A future from std::async waits for its thread when it is destroyed, so leaving the test with
    // the reader still in recv would hang the whole program. The bounded wait, and the close
    // before FAIL returns, turn that into a failure.
    if (reader.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        a.reset();  // let the reader go before failing
        FAIL() << "recv still blocked after shutdown";
    }
    // Both 0 and -1 will do: platforms differ in whether a recv after a local shutdown reports the
    // end of the stream or an error.
    EXPECT_LE(reader.get(), 0);
    char c;
    EXPECT_LE(port::recv_some(a.get(), &c, 1), 0);
}

// A peer that stopped reading: once its buffers and ours are full, a send
// can only wait.
TEST_F(NetTest, ASendTimeOutBoundsASendToAPeerThatStoppedReading) {
    SocketGuard listener, client, server;
    std::uint16_t port = 0;
    listen(&listener, &port);
    connect_pair(listener.get(), port, &client, &server);
    ASSERT_TRUE(port::set_send_timeout(client.get(), 300));
    // 30 << 20 is 31457280 bytes, far more than the buffers of both ends are expected to take, so
    // the send cannot complete without a reader.
    const std::string big(30 << 20, 'x');
    auto began = Clock::now();
    int sent = port::send_some(client.get(), big.data(), static_cast<int>(big.size()));
    EXPECT_LT(ms_since(began), 10000);
    // Holds for a partial count as well as for -1.
    EXPECT_LT(sent, static_cast<int>(big.size()));
    // What the peer holds is what the send reported (nothing when it says -1).
    EXPECT_GT(port::pending_bytes(server.get()), 0);
}

TEST_F(NetTest, ShutdownWakesABlockedSend) {
    SocketGuard listener, client, server;
    std::uint16_t port = 0;
    listen(&listener, &port);
    connect_pair(listener.get(), port, &client, &server);
    const std::string big(30 << 20, 'x');
    auto writer = std::async(std::launch::async, [&] {
        return port::send_some(client.get(), big.data(), static_cast<int>(big.size()));
    });
    // Wait until bytes arrive; the writer then blocks (or is about to).
    auto began = Clock::now();
    // Bytes at the server prove that the writer has begun. The limit of 10 seconds keeps a send
    // that never starts from holding the loop forever.
    while (port::pending_bytes(server.get()) <= 0 && ms_since(began) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port::shutdown_both(client.get());
    auto shut = Clock::now();
    if (writer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        server.reset();  // let the writer go before failing
        client.reset();
        FAIL() << "send still blocked after shutdown";
    }
    // Counted from the shutdown, so the time spent filling the buffers is left out.
    EXPECT_LT(ms_since(shut), 2000);
    EXPECT_LT(writer.get(), static_cast<int>(big.size()));
}

TEST_F(NetTest, QuickAcknowledgementLeavesTheBytesAlone) {
    SocketGuard listener, client, server;
    std::uint16_t port = 0;
    listen(&listener, &port);
    connect_pair(listener.get(), port, &client, &server);
    port::enable_quick_ack(client.get());  // where the platform has it
    ASSERT_TRUE(port::send_all(server.get(), "abc", 3));
    EXPECT_EQ(recv_exactly(client.get(), 3), "abc");
    // Only the bytes are judged, so the test passes whether or not these calls change how
    // acknowledgements are sent.
    port::rearm_quick_ack(client.get());
    ASSERT_TRUE(port::send_all(client.get(), "de", 2));
    EXPECT_EQ(recv_exactly(server.get(), 2), "de");
}

// A TCP session asks for quick acknowledgements on its socket before the
// connect. Wherever the system takes them on a connected socket it must take
// them there too, or every session would go without (Wine takes them on
// neither, and the test says so).
TEST_F(NetTest, QuickAcknowledgementIsTakenBeforeTheConnectWhereTheSystemHasIt) {
    SocketGuard listener, early, early_server, client, server;
    std::uint16_t port = 0;
    listen(&listener, &port);
    early.reset(port::tcp_socket());
    ASSERT_NE(early.get(), port::kNoSocket);
    const bool before_connect = port::enable_quick_ack(early.get());
    ASSERT_EQ(port::connect_with_timeout(early.get(), kLoopback, port, 5000), 0);
    early_server.reset(port::tcp_accept(listener.get()));
    connect_pair(listener.get(), port, &client, &server);
    if (!port::enable_quick_ack(client.get())) {
        EXPECT_FALSE(before_connect);
        std::printf("skipped: this system takes no quick acknowledgements\n");
        return;
    }
    EXPECT_TRUE(before_connect);
    ASSERT_TRUE(port::send_all(early_server.get(), "ack", 3));
    EXPECT_EQ(recv_exactly(early.get(), 3), "ack");
}

TEST_F(NetTest, PeerCloseEndsRecvAndFailsSends) {
    port::Socket pair[2];
    ASSERT_TRUE(port::stream_pair(pair));
    SocketGuard a(pair[0]), b(pair[1]);
    ASSERT_TRUE(port::send_all(b.get(), "bye", 3));
    // The close comes after the bytes, so the other end first reads all three and only then gets
    // the 0 that marks the end.
    b.reset();

    EXPECT_EQ(recv_exactly(a.get(), 3), "bye");
    char c;
    EXPECT_EQ(port::recv_some(a.get(), &c, 1), 0);
    // Writing into a closed connection is an error result, never a signal
    // that ends the process.
    int last = 1;
    // The first sends may still succeed, because the local system can accept a byte before it
    // learns that the peer is gone. The loop stops at the first result that is not positive.
    for (int i = 0; i < 100 && last > 0; ++i) last = port::send_some(a.get(), "x", 1);
    EXPECT_EQ(last, -1);
}

TEST_F(NetTest, ResolvesLocalNamesToIpv4) {
    std::uint8_t addr[4] = {};
    ASSERT_TRUE(port::resolve_ipv4("127.0.0.1", addr));
    // Widened to int so that a mismatch prints as numbers and not as characters.
    EXPECT_EQ(std::vector<int>(addr, addr + 4), (std::vector<int>{127, 0, 0, 1}));
    ASSERT_TRUE(port::resolve_ipv4("localhost", addr));
    EXPECT_EQ(addr[0], 127);
}

TEST_F(NetTest, NoSocketFailsCleanly) {
    port::Socket none = port::kNoSocket;
    EXPECT_FALSE(port::set_nodelay(none, true));
    EXPECT_EQ(port::connect_with_timeout(none, kLoopback, 1, 100), -1);
    char c;
    EXPECT_EQ(port::send_some(none, "x", 1), -1);
    // It has to be -1 here, since 0 would read as a peer that closed in order.
    EXPECT_EQ(port::recv_some(none, &c, 1), -1);
}

}  // namespace

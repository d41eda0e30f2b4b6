// The TCP transport against the controller simulator on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "comm/rcc_exception.h"
#include "comm/transports/commu_tcp.h"
#include "comm/transports/factory.h"
#include "comm/transports/tcp_descriptor.h"
#include "sim/qorsim.h"
#include "support/scratch_dir.h"
#include "support/socket_transport.h"

namespace {

using lumo_test::ScriptedOwner;
using lumo_test::SocketTransport;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using Zocc::CCommuTcp;

// The five bytes the transport sends first on a new connection, ahead of the login name. The tests
// match them exactly, as the start of what the simulator received.
const std::string kOpener = "\xFF\xFA\x18\xF0\x0A";

// Reading stops at the first field that is not wholly a number, and the fields after it keep their
// defaults of 23, 10000 and 0. So "23x 7" still yields port 23 from its leading digits, but the 7
// is not taken as the time-out. A negative time-out passes through as it is, tabs and repeated
// spaces separate fields, and a bare "TCP" parses with an empty host.
TEST(TcpDescriptorTest, FieldsAndDefaults) {
    struct Case {
        const char* descriptor;
        const char* host;
        std::uint32_t port;
        std::int32_t conn_timeout;
        std::int32_t nodelay;
    } cases[] = {
        {"TCP 192.168.0.2", "192.168.0.2", 23, 10000, 0},
        {"tcp 192.168.0.2 10023 3000 1", "192.168.0.2", 10023, 3000, 1},
        {"TCP user@192.168.0.2 23", "user@192.168.0.2", 23, 10000, 0},
        {"TCP 192.168.0.2 x 3000", "192.168.0.2", 23, 10000, 0},
        {"TCP 10.0.0.5 23 abc 1", "10.0.0.5", 23, 10000, 0},
        {"TCP 10.0.0.5 23x 7", "10.0.0.5", 23, 10000, 0},
        {"tCp\t10.0.0.5  99 -5", "10.0.0.5", 99, -5, 0},
        {"TCP", "", 23, 10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        // A refused text has to end the test here, because the checks below dereference the
        // optional.
        std::optional<Zocc::TcpDescriptor> d = Zocc::parse_tcp_descriptor(c.descriptor);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->hostName, c.host);
        EXPECT_EQ(d->port, c.port);
        EXPECT_EQ(d->connTimeout, c.conn_timeout);
        EXPECT_EQ(d->isNodelay, c.nodelay);
    }
}

// The factory's failure for such a text reaches the host as it stands, not
// as "can't connect TCP/IP"; no network is touched.
TEST(TcpDescriptorTest, AFirstWordOtherThanTcpIsRejectedAsItStands) {
    ScriptedOwner owner;
    for (const char* descriptor : {"TCPIP 10.0.0.5", "tcp:10.0.0.5", "TCP1 x"}) {
        SCOPED_TRACE(descriptor);
        EXPECT_FALSE(Zocc::parse_tcp_descriptor(descriptor));
        try {
            // The call is expected to throw, so the delete is reached only when a descriptor is
            // wrongly accepted; it then frees the transport before the failure is recorded.
            delete Zocc::create_commu(descriptor, &owner);
            ADD_FAILURE() << "accepted";
        } catch (const Zocc::rcc_exception& e) {
            EXPECT_STREQ(e.what(), "bad commu_port");
            EXPECT_STREQ(e.host_text(), "bad commu_port");
        }
    }
}

// The numbers may be separated by commas, and text after the fourth is ignored. A number is cut to
// its low eight bits instead of being refused: 300 - 256 gives 44, and -1 gives 255. Three
// numbers, an empty place or a space before a number make the parse fail, as does a name.
TEST(TcpDescriptorTest, FourNumbersNeedNoNameService) {
    struct Case {
        const char* text;
        bool ok;
        std::uint8_t addr[4];
    } cases[] = {
        {"10,0,0,5", true, {10, 0, 0, 5}},
        {"10.0.0.5:80", true, {10, 0, 0, 5}},
        {"192.168.0.300", true, {192, 168, 0, 44}},
        {"-1.2.3.4", true, {255, 2, 3, 4}},
        {"1.2.3", false, {}},
        {"localhost", false, {}},
        {"10..0.0.5", false, {}},
        {"1. 2.3.4", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint8_t addr[4] = {};
        ASSERT_EQ(Zocc::parse_four_numbers(c.text, addr), c.ok);
        if (c.ok) {
            // Copied into vectors of int so that the comparison covers the elements, not the array
            // addresses, and a failure prints numbers instead of characters.
            EXPECT_EQ(std::vector<int>(addr, addr + 4), std::vector<int>(c.addr, c.addr + 4));
        }
    }
}

// Gives each test a running simulator and an owner. Transports are locals of the test bodies, so
// they are destroyed before the owner and the simulator they use.
class TcpTransportTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    std::string descriptor(const std::string& login_host, int conn_timeout = 3000) {
        return "TCP " + login_host + " " + std::to_string(sim.port()) + " " +
               std::to_string(conn_timeout);
    }
    // The transport on its own: constructed and connected, not probed.
    std::unique_ptr<CCommuTcp> connect(const std::string& d, std::int32_t* rc) {
        // The parsed descriptor is dereferenced unchecked, so d must begin with the word TCP in
        // some mix of case.
        auto tcp =
            std::make_unique<CCommuTcp>(d.c_str(), *Zocc::parse_tcp_descriptor(d.c_str()), &owner);
        *rc = tcp->connect();
        // Handed back even when connect failed, so that a test can look at the state a failed
        // connect leaves.
        return tcp;
    }

    qorsim::Simulator sim;
    ScriptedOwner owner;
};

TEST_F(TcpTransportTest, LogsInWithTheOpenerAPauseAndTheLoginName) {
    struct Case {
        const char* host;
        std::string login_line;
    } cases[] = {
        {"127.0.0.1", "tuvim\r\n"}, {"user@127.0.0.1", "user\r\n"},
        {"@127.0.0.1", "\r\n"},     {"me@localhost", "me\r\n"},  // a name, through the name service
        {"127,0,0,1", "tuvim\r\n"},
    };
    auto fastest = std::chrono::steady_clock::duration::max();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].host);
        std::int32_t rc = 0;
        auto began = steady_clock::now();
        auto tcp = connect(descriptor(cases[i].host), &rc);
        auto took = steady_clock::now() - began;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(tcp->link_state(), 1);
        EXPECT_GE(took, milliseconds(1000));
        fastest = std::min(fastest, took);
        EXPECT_EQ(sim.received(i), kOpener + cases[i].login_line);
    }
    // The prompt is taken when it comes, not at the next step of 100 ms:
    // on a busy machine some logins may be slow, but not all of them.
    EXPECT_LT(fastest, milliseconds(1060));
}

TEST_F(TcpTransportTest, TheLoginNameFollowsTheOpenerAfterOneSecond) {
    std::int32_t rc = 0;
    // connect returns only after the login is over, so the gap between opener and name has to be
    // timed from a second thread.
    std::jthread opener_watch([&] {
        ASSERT_TRUE(sim.wait_for_received(0, kOpener, milliseconds(5000)));
        auto seen = steady_clock::now();
        ASSERT_TRUE(sim.wait_for_received(0, "tuvim\r\n", milliseconds(5000)));
        // Below the full second because the watcher may notice the opener a little late, which
        // shortens the gap it measures.
        EXPECT_GE(steady_clock::now() - seen, milliseconds(900));
    });
    auto tcp = connect(descriptor("127.0.0.1"), &rc);
    // Joined while the connection is still open, and before the test ends, so that the watcher's
    // own checks count.
    opener_watch.join();
    EXPECT_EQ(rc, 0);
}

TEST_F(TcpTransportTest, ConnectFailures) {
    std::int32_t rc = 0;
    auto unresolved = connect("TCP bad..name 23 1000", &rc);  // refused without a query
    EXPECT_EQ(rc, -1);

    // Read before the stop; afterwards the port has no listener, and a connection to it is
    // refused.
    const std::uint16_t closed_port = sim.port();
    sim.stop();
    auto began = steady_clock::now();
    auto refused = connect("TCP 127.0.0.1 " + std::to_string(closed_port) + " 3000", &rc);
    EXPECT_EQ(rc, -1);
    // Less than the 3000 ms time-out, so the refusal itself must have ended the connect.
    EXPECT_LT(steady_clock::now() - began, milliseconds(2500));
    EXPECT_TRUE(refused->receiver_ended());
}

// The connection is made but the login fails, which gives -2 where a failed connect gives -1. In
// the last case the ">" stands inside a banner line and must not pass for a prompt.
TEST_F(TcpTransportTest, NoPromptMeansNoLogin) {
    struct Case {
        const char* name;
        std::function<void(qorsim::Options&)> behaviour;
    } cases[] = {
        {"silent", [](qorsim::Options& o) { o.silent = true; }},
        {"never a prompt", [](qorsim::Options& o) { o.prompt = qorsim::PromptMode::kNever; }},
        {"prompt inside a line",
         [](qorsim::Options& o) {
             o.prompt = qorsim::PromptMode::kNever;
             o.banner = "Welcome > robot\r\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before connecting, so that the new connection meets this behaviour from its first
        // byte.
        sim.update_options(c.behaviour);
        std::int32_t rc = 0;
        auto began = steady_clock::now();
        auto tcp = connect(descriptor("127.0.0.1", 500), &rc);
        auto took = steady_clock::now() - began;
        EXPECT_EQ(rc, -2);
        // The opener's pause of 1000 ms and the time-out of 500 ms, less 50 ms of tolerance.
        EXPECT_GE(took, milliseconds(1450));
        EXPECT_LT(took, milliseconds(5000));
        // update_options changes only what the lambda touches, so without this reset the settings
        // of one case would leak into the next.
        sim.set_options(qorsim::Options{});
    }
}

TEST_F(TcpTransportTest, AControllerThatClosesBeforeItsPromptFailsTheLoginAtOnce) {
    sim.update_options([](qorsim::Options& o) { o.drop = qorsim::DropPoint::kMidLogin; });
    std::int32_t rc = 0;
    auto began = steady_clock::now();
    // The long time-out makes the two outcomes easy to tell apart: a wait that ignored the close
    // would last about 20 seconds.
    auto tcp = connect(descriptor("127.0.0.1", 20000), &rc);
    EXPECT_EQ(rc, -2);
    // The opener's pause, not the connection's time-out.
    EXPECT_LT(steady_clock::now() - began, milliseconds(6000));
}

// Guards of the one-segment rule and of quick acknowledgements: a command
// that costs a delayed acknowledgement (about 40 ms, 200 ms on Windows)
// takes twenty of them far past the bound; without, a few milliseconds.
TEST_F(TcpTransportTest, TwentyCommandsTakeNoDelayedAcknowledgements) {
    struct Case {
        const char* name;
        bool coalescing_peer;
        int nodelay;
    } cases[] = {
        {"coalescing on our side, a peer that answers complete lines", false, 0},
        {"a peer that coalesces echo, output and prompt", true, 1},
    };
    // Against a peer that coalesces, only acknowledging at once helps; some
    // systems (Wine among them) do not offer it, and there the peer's wait
    // stays.
    port::Socket probe = port::tcp_socket();
    // Tried on a throwaway socket, since the answer depends on the system and not on a connection.
    const bool quick_acks = port::enable_quick_ack(probe);
    port::close_socket(probe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.coalescing_peer && !quick_acks) {
            std::printf("skipped: %s (no quick acknowledgements on this system)\n", c.name);
            // Skips this case alone; the result of the other one still stands.
            continue;
        }
        sim.update_options([&](qorsim::Options& o) { o.coalesce = c.coalescing_peer; });
        std::int32_t rc = 0;
        auto tcp = connect(descriptor("127.0.0.1") + " " + std::to_string(c.nodelay), &rc);
        ASSERT_EQ(rc, 0);
        std::string response;
        // One command outside the measurement, so that costs of the first exchange do not count.
        ASSERT_EQ(tcp->command("type 0", &response, 5000, false), 0);  // warmed up
        auto began = steady_clock::now();
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(tcp->command(("type " + std::to_string(i)).c_str(), &response, 5000, false),
                      0);
            // The response holds the output alone, without echo or prompt: "type 7" gives "7\r\n".
            ASSERT_EQ(response, std::to_string(i) + "\r\n");
        }
        // Twenty delays of 40 ms would add up to 800 ms, twice this bound.
        EXPECT_LT(steady_clock::now() - began, milliseconds(400));
    }
}

// A controller that takes the login and shows its prompt, then reads nothing
// until resumed; from then on it reads what comes until the connection ends,
// and answers a whole command line, if asked to, with its echo and the
// prompt. Given a burst, it reads the first line after the login, sends the
// burst and only then stalls.
class StalledController {
  public:
    explicit StalledController(bool answers, std::string burst = "")
        : answers_(answers), burst_(std::move(burst)) {
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        listener_ = port::tcp_listen(loopback, 0, &port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StalledController() {
        resume();
        thread_.join();
        if (peer_ != port::kNoSocket) port::close_socket(peer_);
        port::close_socket(listener_);
    }
    std::uint16_t port() const { return port_; }
    void resume() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            resumed_ = true;
        }
        resumed_cv_.notify_all();
    }
    // What came after the login line, once the connection has ended (or
    // has been quiet for 20 s).
    std::string received_after_login() {
        resume();
        thread_.join();
        thread_ = std::thread([] {});
        return after_login_;
    }

  private:
    void serve() {
        if (port::wait_readable(listener_, 10000) != 1) return;
        peer_ = port::tcp_accept(listener_);
        std::string got;
        char buf[1 << 16];
        while (got.find("\r\n") == std::string::npos) {
            if (port::wait_readable(peer_, 10000) != 1) return;
            int n = port::recv_some(peer_, buf, sizeof buf);
            if (n <= 0) return;
            got.append(buf, n);
        }
        after_login_ = got.substr(got.find("\r\n") + 2);
        port::send_all(peer_, "\r\n> ", 4);
        while (!burst_.empty() && after_login_.find('\n') == std::string::npos) {
            if (port::wait_readable(peer_, 10000) != 1) return;
            int n = port::recv_some(peer_, buf, sizeof buf);
            if (n <= 0) return;
            after_login_.append(buf, n);
        }
        port::send_all(peer_, burst_.data(), burst_.size());
        {
            std::unique_lock<std::mutex> lock(lock_);
            resumed_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return resumed_; });
        }
        std::size_t answered = 0;
        for (;;) {
            if (port::wait_readable(peer_, 20000) != 1) return;
            int n = port::recv_some(peer_, buf, sizeof buf);
            if (n <= 0) return;
            after_login_.append(buf, n);
            std::size_t end = after_login_.find('\n', answered);
            if (!answers_ || end == std::string::npos) continue;
            std::string echo = after_login_.substr(answered, end - answered) + "\r\n> ";
            port::send_all(peer_, echo.data(), echo.size());
            answered = end + 1;
        }
    }

    const bool answers_;
    const std::string burst_;
    port::Socket listener_ = port::kNoSocket;
    port::Socket peer_ = port::kNoSocket;
    std::uint16_t port_ = 0;
    std::mutex lock_;
    std::condition_variable resumed_cv_;
    bool resumed_ = false;
    std::string after_login_;
    std::thread thread_;
};

// More than the system buffers between a sender and a peer that does not read.
const std::string kHugeLine(24 << 20, 'x');

// The connection's time-out of 200 ms is no bound for a call's send: a
// controller that takes two seconds to read a long line gets all of it.
TEST_F(TcpTransportTest, AControllerThatReadsSlowlyGetsTheWholeOfALongSend) {
    StalledController slow(true);
    std::int32_t rc = 0;
    auto tcp = connect("TCP 127.0.0.1 " + std::to_string(slow.port()) + " 200", &rc);
    ASSERT_EQ(rc, 0);
    auto run = std::async(std::launch::async, [&] {
        std::string response;
        return tcp->command(kHugeLine.c_str(), &response, 30000, false);
    });
    std::this_thread::sleep_for(milliseconds(2000));
    slow.resume();
    EXPECT_EQ(run.get(), 0);
    EXPECT_FALSE(tcp->receiver_ended());
    tcp.reset();
    EXPECT_TRUE(slow.received_after_login() == kHugeLine + "\n");
}

// A send that the controller does not take within the call's bound (here
// the floor of five seconds, not the connection's one second) is cut off;
// the call fails and the channel is shut, so no byte follows the cut line.
TEST_F(TcpTransportTest, ASendToAControllerThatStoppedReadingIsCutOffAndShutsTheChannel) {
    StalledController deaf(false);
    std::int32_t rc = 0;
    auto tcp = connect("TCP 127.0.0.1 " + std::to_string(deaf.port()) + " 1000", &rc);
    ASSERT_EQ(rc, 0);
    auto began = steady_clock::now();
    auto run = std::async(std::launch::async, [&] {
        std::string response;
        return tcp->command(kHugeLine.c_str(), &response, 300, false);
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        deaf.resume();
        run.wait();
        FAIL() << "the send is still blocked";
    }
    EXPECT_EQ(run.get(), -1);
    EXPECT_GE(steady_clock::now() - began, milliseconds(4500));
    EXPECT_TRUE(SocketTransport::wait_until([&] { return tcp->receiver_ended(); }));
    std::string response;
    EXPECT_EQ(tcp->command("type 1", &response, 300, false), -1);
    std::string received = deaf.received_after_login();
    EXPECT_LT(received.size(), kHugeLine.size());
    EXPECT_EQ(received.find_first_not_of('x'), std::string::npos) << "something followed the cut";
}

// The controller asks for blocks faster than it reads them, then shows its
// prompt: once a reply is cut off, the load fails with its time-out, though
// the dialogue would otherwise end well at the prompt.
TEST_F(TcpTransportTest, ALoadWhoseReplyIsCutOffFailsWithItsTimeOut) {
    lumo_test::ScratchDir dir;
    const std::string file = (dir.path() / "big.pg").string();
    {
        std::ofstream out(file, std::ios::binary);
        const std::string line(98, 'a');
        for (int i = 0; i < 120000; ++i) out << line << "\r\n";
    }
    std::string burst =
        "LOAD using.rcc\r\n\x05\x02"
        "A\x17";
    for (int i = 0; i < 4000; ++i)
        burst +=
            "\x05\x02"
            "C\x17";
    burst +=
        "\x05\x02"
        "E\x17\r\n> ";
    StalledController deaf(false, burst);
    std::int32_t rc = 0;
    auto tcp = connect("TCP 127.0.0.1 " + std::to_string(deaf.port()) + " 1000", &rc);
    ASSERT_EQ(rc, 0);
    tcp->set_transfer_timeout(1000);
    auto run = std::async(std::launch::async, [&] { return tcp->load(file.c_str(), nullptr); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        deaf.resume();
        run.wait();
        FAIL() << "the load is still blocked";
    }
    EXPECT_EQ(run.get(), -1);
    EXPECT_TRUE(SocketTransport::wait_until([&] { return tcp->receiver_ended(); }));
}

TEST_F(TcpTransportTest, AControllerThatClosesMidCommandEndsEveryWaitAtOnce) {
    std::int32_t rc = 0;
    auto tcp = connect(descriptor("127.0.0.1"), &rc);
    ASSERT_EQ(rc, 0);
    // Changed after the login, so that the drop strikes the first command.
    sim.update_options([](qorsim::Options& o) { o.drop = qorsim::DropPoint::kMidCommand; });
    auto began = steady_clock::now();
    std::string response;
    // The first command had begun to receive output, so it returns -2 and keeps the one line of
    // three that arrived. The second finds the link already gone and returns -1 with the response
    // emptied.
    EXPECT_EQ(tcp->command("lines 3", &response, 30000, false), -2);
    EXPECT_EQ(response, "000001\r\n");
    EXPECT_EQ(tcp->command("type 1", &response, 30000, false), -1);
    EXPECT_EQ(response, "");
    // Either command waiting out its 30000 ms would break this bound.
    EXPECT_LT(steady_clock::now() - began, milliseconds(10000));
}

TEST_F(TcpTransportTest, AProgramThatPrintsAnStxLeavesTheSessionWorking) {
    std::int32_t rc = 0;
    auto tcp = connect(descriptor("127.0.0.1"), &rc);
    ASSERT_EQ(rc, 0);
    std::string response;
    EXPECT_EQ(tcp->command("type \"abc\"+$CHR(2)+\"def\"", &response, 5000, false), 0);
    // The literal is split because "def" are hex digits and would be read as part of the escape.
    EXPECT_EQ(response,
              "abc\x02"
              "def\r\n");
    // Repeated to show that the stray STX leaves nothing half-read that would swallow a later echo
    // or prompt.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tcp->command("type 1", &response, 5000, false), 0);
        EXPECT_EQ(response, "1\r\n");
    }
}

TEST_F(TcpTransportTest, AZeroConnectionTimeOutNeverLogsIn) {
    std::int32_t rc = 0;
    auto tcp = connect(descriptor("127.0.0.1", 0), &rc);
    // The time-out may strike during the connect or during the wait for the prompt, so either code
    // is right.
    EXPECT_TRUE(rc == -1 || rc == -2) << rc;
}

TEST_F(TcpTransportTest, TheFactoryProbesTheController) {
    Zocc::CCommuImpl* impl = Zocc::create_commu(descriptor("127.0.0.1").c_str(), &owner);
    ASSERT_NE(impl, nullptr);
    // The factory goes further than connect: after the login it sends a command of its own to see
    // that the controller responds.
    EXPECT_TRUE(sim.wait_for_received(0, "type \"\"\n", milliseconds(1000)));
    // The caller owns what the factory returns.
    delete impl;

    // Without an echo the login still succeeds but the probe fails, and the factory throws instead
    // of returning a transport.
    sim.update_options([](qorsim::Options& o) { o.echo = false; });
    try {
        Zocc::create_commu(descriptor("127.0.0.1").c_str(), &owner);
        ADD_FAILURE() << "a controller without echo was accepted";
    } catch (const Zocc::rcc_exception& e) {
        EXPECT_STREQ(e.what(), "no response TCP port");
        EXPECT_STREQ(e.host_text(), "can't connect TCP/IP");
    }
}

// What went wrong, and what the host is told of it.
TEST(TransportFactoryTest, FailuresAndTheTextsTheHostIsTold) {
    // The factory is stricter about case than the parser: "Tcp" is unsupported here although the
    // parser takes "tCp". "tcp:1" is recognised as TCP, but the parser refuses it, and that text
    // reaches the host unchanged. A bare "TCP" parses and fails only at the connect, for want of a
    // host.
    struct Case {
        const char* descriptor;
        const char* what;
        const char* host_text;
    } cases[] = {
        {"Tcp 127.0.0.1", "not supported commu_port", "can't connect TCP/IP"},
        {"cOM1", "not supported commu_port", "can't connect TCP/IP"},
        {"7QZ ", "not supported commu_port", "can't connect TCP/IP"},
        {"TCP 127.0.0.1 1 2000", "can't connect TCP/IP", "can't connect TCP/IP"},
        {"TCP", "can't connect TCP/IP", "can't connect TCP/IP"},
        {"tcp:1", "bad commu_port", "bad commu_port"},
    };
    ScriptedOwner owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        try {
            delete Zocc::create_commu(c.descriptor, &owner);
            ADD_FAILURE() << "accepted";
        } catch (const Zocc::rcc_exception& e) {
            EXPECT_STREQ(e.what(), c.what);
            EXPECT_STREQ(e.host_text(), c.host_text);
        }
    }
}

TEST_F(TcpTransportTest, ClosingAnIdleSessionReturnsPromptly) {
    std::int32_t rc = 0;
    auto tcp = connect(descriptor("127.0.0.1"), &rc);
    ASSERT_EQ(rc, 0);
    auto began = steady_clock::now();
    tcp.reset();  // its receiver is blocked in recv
    // Destruction has to wake the blocked receiver and wait for it; one that slept on would exceed
    // this bound.
    EXPECT_LT(steady_clock::now() - began, milliseconds(1000));
    EXPECT_TRUE(sim.wait_for_close(0, milliseconds(2000)));
}

TEST_F(TcpTransportTest, TheReceiverEndsWhenTheControllerHangsUp) {
    std::int32_t rc = 0;
    auto tcp = connect(descriptor("127.0.0.1"), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(tcp->receiver_ended());
    sim.drop(0);
    // The receiver notices the hang-up on its own thread, a little after the drop, so its end is
    // polled for.
    ASSERT_TRUE(SocketTransport::wait_until([&] { return tcp->receiver_ended(); }));
    EXPECT_EQ(tcp->link_state(), 3);
    std::string response;
    // A command on an ended link fails without an exception.
    EXPECT_EQ(tcp->command("type 1", &response, 200, false), -1);
}

}  // namespace

// The serial transport over a real pseudo-terminal: the descriptor, the
// settings check, the wake-up line feeds, exclusive use and closing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "comm/transports/commu_sio.h"
#include "support/serial_line.h"
#include "support/socket_transport.h"

namespace {

using lumo_test::ScriptedOwner;
using lumo_test::TestSerialLine;
using Zocc::CCommuSio;

struct DescriptorCase {
    const char* descriptor;
    const char* device;
    std::int32_t baud;
    char parity;
    std::int32_t data;
    std::int32_t stop;
};

TEST(SioDescriptor, FieldsKeysAndDeviceTable) {
    const DescriptorCase cases[] = {
        {"COM1", "COM1", 9600, 'N', 8, 1},
        {"COM2 19200", "COM2", 19200, 'N', 8, 1},
        {"COM3 baud=38400 parity=E data=7 stop=2", "COM3", 38400, 'E', 7, 2},
        {"com1 9600 parity=O", "COM1", 9600, 'O', 8, 1},
        {"COM4,19200", "COM4", 9600, 'N', 8, 1},  // only white space separates
        {"COM", "COM1", 9600, 'N', 8, 1},
        {"COM0", "COM1", 9600, 'N', 8, 1},
        {"COM10", "COM1", 9600, 'N', 8, 1},
        {"COM12", "COM2", 9600, 'N', 8, 1},
        {"COM1 Baud=19200", "COM1", 9600, 'N', 8, 1},  // keys keep their letter case
        {"COM1 parity=Even", "COM1", 9600, 'E', 8, 1},
        {"COM1 parity=e", "COM1", 9600, 'e', 8, 1},
        {"COM5 19200 baud=38400", "COM5", 38400, 'N', 8, 1},     // the key wins
        {"COM1 baud=9600 baud=19200", "COM1", 9600, 'N', 8, 1},  // first occurrence
        {"COM1 baud=x data= stop=", "COM1", 9600, 'N', 8, 1},
        {"COM-1", "COM5", 9600, 'N', 8, 1},  // taken as unsigned, modulo 10
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.descriptor);
        const Zocc::ComDescriptor d = Zocc::parse_com_descriptor(c.descriptor);
        EXPECT_EQ(Zocc::com_device(d), port::serial_device_path(c.device));
        EXPECT_EQ(d.baud, c.baud);
        EXPECT_EQ(d.parity, c.parity);
        EXPECT_EQ(d.data, c.data);
        EXPECT_EQ(d.stop, c.stop);
    }
}

TEST(SioDescriptor, DeviceTable) {
    EXPECT_STREQ(Zocc::com_names[0], "COM1");
    for (int i = 1; i < 10; ++i) EXPECT_EQ(Zocc::com_names[i], "COM" + std::to_string(i));
}

class SioTransportTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(line.ok()); }

    // The transport for a descriptor, its port opened, not connected.
    std::unique_ptr<CCommuSio> open_sio(const std::string& descriptor) {
        return std::make_unique<CCommuSio>(descriptor.c_str(),
                                           Zocc::parse_com_descriptor(descriptor.c_str()), &owner);
    }

    TestSerialLine line;
    ScriptedOwner owner;
};

TEST_F(SioTransportTest, ConnectProgramsThePortAndWakesTheTerminal) {
    auto sio = open_sio(line.descriptor());
    ASSERT_TRUE(sio->port_open());
    ASSERT_EQ(sio->connect(), 0);
    EXPECT_EQ(line.sent(4), "\n\n\n\n");
    // The receiver runs: the controller's first prompt is seen.
    line.feed("banner\r\n> ");
    EXPECT_TRUE(lumo_test::SocketTransport::wait_until([&] { return sio->link_state() == 1; }));
    sio->send("type 1\n", 7);
    EXPECT_EQ(line.sent(7), "type 1\n");
}

TEST_F(SioTransportTest, IllegalSettingsFailBeforeAnythingIsSent) {
    for (const char* settings :
         {"parity=e", "baud=4800", "baud=115200", "data=6", "stop=3", "parity=X", "stop=0"}) {
        SCOPED_TRACE(settings);
        auto sio = open_sio(line.descriptor(settings));
        EXPECT_EQ(sio->connect(), -1);
        EXPECT_EQ(line.sent(1, 100), "");
    }
    for (const char* settings : {"baud=19200 parity=Even data=7 stop=2", "38400 parity=O"}) {
        SCOPED_TRACE(settings);
        auto sio = open_sio(line.descriptor(settings));
        EXPECT_EQ(sio->connect(), 0);
        EXPECT_EQ(line.sent(4), "\n\n\n\n");
    }
}

TEST_F(SioTransportTest, AbsentDeviceOrPortHeldByAnotherSessionFails) {
    if (port::serial_honours_device_key()) {
        auto absent = open_sio("COM1 device=/dev/lumo-no-such-port");
        EXPECT_FALSE(absent->port_open());
        EXPECT_EQ(absent->connect(), -1);
    }

    auto first = open_sio(line.descriptor());
    ASSERT_EQ(first->connect(), 0);
    if (lumo_test::kSerialLineIsWine) GTEST_SKIP() << "Wine does not keep a COM port exclusive";
    {
        auto second = open_sio(line.descriptor());
        EXPECT_EQ(second->connect(), -1);
    }
    // Released at the close: the port can be opened again.
    first.reset();
    auto third = open_sio(line.descriptor());
    EXPECT_EQ(third->connect(), 0);
}

TEST_F(SioTransportTest, QuietSessionClosesPromptly) {
    auto sio = open_sio(line.descriptor());
    ASSERT_EQ(sio->connect(), 0);
    EXPECT_EQ(line.sent(4), "\n\n\n\n");
    line.feed("> ");
    ASSERT_TRUE(lumo_test::SocketTransport::wait_until([&] { return sio->link_state() == 1; }));
    // Quiet for a while: the receiver waits on the port, and the close must
    // end that wait rather than wait out its bound (two seconds).
    EXPECT_EQ(line.sent(1, 300), "");
    auto start = std::chrono::steady_clock::now();
    sio.reset();
    // Tens of milliseconds; a generous bound for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(SioTransportTest, FarEndGoneEndsTheReceiver) {
    if (lumo_test::kSerialLineIsWine) GTEST_SKIP() << "Wine reads a hung-up line as a quiet one";
    auto sio = open_sio(line.descriptor());
    ASSERT_EQ(sio->connect(), 0);
    line.feed("> ");
    ASSERT_TRUE(lumo_test::SocketTransport::wait_until([&] { return sio->link_state() == 1; }));
    line.hang_up();
    // The receiver notes the lost link just before it ends: wait for the end.
    EXPECT_TRUE(lumo_test::SocketTransport::wait_until([&] { return sio->receiver_ended(); }));
    EXPECT_EQ(sio->link_state(), 3);
}

}  // namespace

namespace {

TEST_F(SioTransportTest, SendToALineThatStoppedReadingFails) {
    if (lumo_test::kSerialLineIsWine) GTEST_SKIP() << "Windows writes to a port without time-out";
    auto sio = open_sio(line.descriptor());
    ASSERT_EQ(sio->connect(), 0);
    // Nobody reads the far end: the queues fill, and the write gives up
    // instead of blocking the session for ever.
    const std::string flood(8 << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sio->send(flood.data(), static_cast<std::int32_t>(flood.size())), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace

// The block-transfer protocol over a real pseudo-terminal, the test playing
// the controller byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "comm/lzss.h"
#include "comm/transports/commu_sio.h"
#include "support/scratch_dir.h"
#include "support/serial_line.h"
#include "support/socket_transport.h"

namespace {

using lumo_test::ScriptedOwner;
using lumo_test::SocketTransport;
using lumo_test::TestSerialLine;

// Single control bytes, kept as strings so that they can be joined to frames. Each side bids with
// ENQ, sends its frame after the ACK and ends its turn with EOT; NAK asks for the frame again.
const std::string kEnq = "\x05";
const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kEot = "\x04";
const std::string kStx = "\x02";

// Builds one frame: STX, the command letter, the data length high byte first, the complement of
// both length bytes, the data and a check byte. For 'A' with four zero bytes that is 02 41 00 04
// FF FB, 00 00 00 00, FF.
std::string frame(char command, const std::string& data) {
    std::string f = kStx + command;
    auto n = static_cast<std::uint16_t>(data.size());
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
    f += static_cast<char>(~(n >> 8));
    f += static_cast<char>(~n & 0xFF);
    std::uint8_t sum = 0;
    for (char c : data) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    // The check byte is the complement of the data's sum modulo 256, so data and check byte
    // together add up to 0xFF. The head is not part of the sum.
    return f + data + static_cast<char>(~sum);
}

// The four bytes that start a request's data: the flags, then three zeros. Replies carry these
// four bytes too, sometimes with further flag bits set.
std::string header(std::uint8_t flags) {
    return std::string(1, static_cast<char>(flags)) + std::string(3, '\0');
}

// High byte first: 300 becomes 00 00 01 2C. The braces build the string from four chars, so zero
// bytes stay in it.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The data of a 'D' request: header, byte count, then the bytes. "A1\r" with flags 0 gives 00 00
// 00 00, 00 00 00 03, 41 31 0D. With flag 0x08 the count is that of the compressed bytes.
std::string write_request(std::uint8_t flags, const std::string& bytes) {
    return header(flags) + be32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

// Reads a signed status, high byte first: FF FF FF FD is -3. The data must hold four bytes from
// offset at on; the length is not checked here.
std::int32_t status_of(const std::string& reply_data, std::size_t at = 0) {
    auto b = [&](std::size_t i) {
        // Through uint8_t first, or a byte such as 0xFD would be sign-extended and spill ones over
        // the higher bytes.
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(reply_data[at + i]));
    };
    return static_cast<std::int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
}

// The test thread plays the controller while the library's load or save runs on a thread of its
// own. A test calls start(), serves requests with exchange() or its parts, gives the prompt with
// finish() and takes the return value with result(). The line is strictly sequential, so each
// expected answer has to be read before the next one is.
class BlkTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(line.ok());
        ASSERT_EQ(sio.connect(), 0);
        // connect() sends four line feeds to wake the terminal. They are taken off the line here,
        // or the first command read by start() would begin with them.
        ASSERT_EQ(line.sent(4), "\n\n\n\n");
        line.feed("> ");
        // The prompt is handled asynchronously, so the link state is polled until it turns 1; a
        // transfer started earlier would not find the link up.
        ASSERT_TRUE(SocketTransport::wait_until([&] { return sio.link_state() == 1; }));
        sio.set_transfer_timeout(3000);
    }
    void TearDown() override {
        // A transfer still running ends at its time-out once the line is gone.
        line.hang_up();
        // result() leaves the future invalid, so this waits only when a test stopped before taking
        // its result. Waiting on an invalid future is undefined.
        if (running.valid()) running.wait();
    }

    std::string path(const char* name) { return (scratch.path() / name).string(); }
    static void write_file(const std::string& p, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file on return. Binary mode keeps CR and LF as given.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with expected content
    // fails instead of throwing.
    static std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Starts a load or save and takes its command line.
    void start(bool save, const std::string& file) {
        // launch::async forces a real thread; a deferred call would not run until get(), and the
        // command awaited below would not come. The capture copies file, which keeps c_str() valid
        // after start() has returned.
        running = std::async(std::launch::async, [=, this] {
            return save ? sio.save(file.c_str(), nullptr, nullptr)
                        : sio.load(file.c_str(), nullptr);
        });
        // The host's path does not go over the line: the command names the fixed placeholder
        // using.rcc, whatever file is given.
        std::string command = line.sent_through('\n');
        EXPECT_EQ(command, save ? "SAVE using.rcc\n" : "LOAD using.rcc\n");
    }
    // Call it once for each start(): get() takes the value and leaves the future invalid. The
    // bounded wait first reports a transfer that does not end.
    std::int32_t result() {
        EXPECT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return running.get();
    }

    // The controller's request: ENQ, the frame, EOT; what the library
    // answered to the frame (ACK or NAK) is returned.
    std::string send_request(const std::string& request_frame) {
        line.feed(kEnq);
        EXPECT_EQ(line.sent(1), kAck);
        line.feed(request_frame);
        // The EOT is left to the caller, because it follows only an ACK. After a NAK the frame is
        // repeated at once, without a new ENQ.
        return line.sent(1);
    }
    // The library's reply frame after its ENQ, whole.
    std::string take_reply() {
        // The reply is read but not yet acknowledged, so that a test can choose between ACK and
        // NAK.
        EXPECT_EQ(line.sent(1), kEnq);
        line.feed(kAck);
        return read_reply_frame();
    }
    // Reads the six bytes up to the complemented length, then the data and one check byte: a
    // length of 00 18 means 24 + 1 more bytes. It needs no ENQ, so it also reads a repeated reply.
    std::string read_reply_frame() {
        std::string head = line.sent(6);
        // A head cut short is returned as it is; its length bytes may be absent.
        if (head.size() != 6) return head;
        std::size_t n =
            static_cast<std::uint8_t>(head[2]) * 256u + static_cast<std::uint8_t>(head[3]);
        return head + line.sent(n + 1);
    }
    // One whole request and reply; returns the reply's data.
    std::string exchange(char command, const std::string& data) {
        EXPECT_EQ(send_request(frame(command, data)), kAck);
        line.feed(kEot);
        std::string reply = take_reply();
        line.feed(kAck);
        EXPECT_EQ(line.sent(1), kEot);
        EXPECT_GE(reply.size(), 7u);
        // A reply carries the command letter of its request.
        EXPECT_EQ(reply.substr(0, 2), kStx + command);
        // Cuts off the six-byte head and the check byte: a 31-byte frame gives 24 bytes of data. A
        // frame too short for both gives an empty string.
        return reply.size() >= 7 ? reply.substr(6, reply.size() - 7) : std::string();
    }
    // The transfer ends on a '>' at the start of a line, so text must end its line, or be empty
    // when the line before has ended already.
    void finish(const std::string& text = "Done\r\n") { line.feed(text + "> "); }

    lumo_test::ScratchDir scratch;
    TestSerialLine line;
    ScriptedOwner owner;
    // Declared after line and owner because it is built from both, and so destroyed before them.
    Zocc::CCommuSio sio{line.descriptor().c_str(),
                        Zocc::parse_com_descriptor(line.descriptor().c_str()), &owner};
    // Declared last and so destroyed first: the destructor of a future from std::async waits for
    // its thread, which uses the members above.
    std::future<std::int32_t> running;
};

// Spells out the first request and reply byte by byte, so that an error shared by frame() and the
// library cannot go unnoticed; the rest of the load goes through the helpers.
TEST_F(BlkTransferTest, OpenRequestAsWrittenAndPlainLoad) {
    std::string program(300, 'x');
    for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>('a' + i % 26);
    write_file(path("p.pg"), program);
    start(false, path("p.pg"));

    // The explicit length 11 is needed because the literal contains zero bytes.
    EXPECT_EQ(send_request(std::string("\x02\x41\x00\x04\xFF\xFB\x00\x00\x00\x00\xFF", 11)), kAck);
    line.feed(kEot);
    std::string reply = take_reply();
    // The 24 data bytes are the name (12, padded with zeros), the status (4), the file size (4)
    // and the header (4). In the whole frame they start at 6, 18, 22 and 26.
    ASSERT_EQ(reply.size(), 6u + 24 + 1);
    EXPECT_EQ(reply.substr(0, 6), std::string("\x02\x41\x00\x18\xFF\xE7", 6));
    EXPECT_EQ(reply.substr(6, 12), std::string("using.rcc\0\0\0", 12));
    EXPECT_EQ(status_of(reply, 18), 0);
    EXPECT_EQ(status_of(reply, 22), 300);
    EXPECT_EQ(reply.substr(26, 4), std::string(4, '\0'));
    std::uint8_t sum = 0;
    // Starts behind the head and includes the check byte, which is why the sum must come to 0xFF.
    for (std::size_t i = 6; i < reply.size(); ++i) sum = static_cast<std::uint8_t>(sum + reply[i]);
    EXPECT_EQ(sum, 0xFF);
    line.feed(kAck);
    EXPECT_EQ(line.sent(1), kEot);

    std::string received;
    std::vector<std::size_t> sizes;
    for (;;) {
        std::string data = exchange('C', header(0x01));
        ASSERT_GE(data.size(), 8u);
        EXPECT_EQ(status_of(data), 0);
        EXPECT_EQ(data.substr(4, 4), header(0x01));
        // A block's data is status, header and content, so the content begins at offset 8.
        sizes.push_back(data.size() - 8);
        if (data.size() == 8) break;
        received += data.substr(8);
    }
    // 300 bytes go out as 128 + 128 + 44; the empty block after them is the end of the file.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44, 0}));
    EXPECT_EQ(received, program);
    EXPECT_EQ(exchange('E', header(0x03)), be32(0) + header(0x03));
    finish();
    EXPECT_EQ(result(), 0);
    // Only the driver's final notice, with total 0 after a load.
    EXPECT_EQ(owner.progress, (std::vector<std::pair<std::int32_t, std::int32_t>>{{-1, 0}}));
}

// The 128-byte limit applies to the compressed bytes. The blocks are cuts of one stream, so they
// are joined first and decoded with a single decoder.
TEST_F(BlkTransferTest, CompressedLoadIsOneStream) {
    std::string program;
    for (int i = 0; i < 400; ++i) program += "MOVE P" + std::to_string(i % 7) + " SPEED 50\r\n";
    write_file(path("p.pg"), program);
    start(false, path("p.pg"));
    exchange('A', header(0));
    std::string stream;
    for (;;) {
        std::string data = exchange('C', header(0x08));
        ASSERT_GE(data.size(), 8u);
        // The reply's flags are the requested 0x08 with 0x40 set as well.
        EXPECT_EQ(static_cast<std::uint8_t>(data[4]), 0x48);
        ASSERT_LE(data.size() - 8, 128u);
        if (data.size() == 8) break;
        stream += data.substr(8);
    }
    // Without this bound, a stream made of literals alone would decode correctly too and pass.
    EXPECT_LT(stream.size(), program.size() / 4);
    Zocc::LzssState decoder;
    Zocc::lzss_init(decoder);
    lzss_decode(decoder, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    EXPECT_EQ(std::string(decoder.out.begin(), decoder.out.end()), program);
    exchange('E', header(0));
    finish();
    EXPECT_EQ(result(), 0);
}

// Both rounds save to the same target through the same connection, so the second also shows that
// nothing is left over from the first.
TEST_F(BlkTransferTest, SavePlainAndCompressedReplaceTheFileOnlyAtTheClose) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const std::string target = path("saved.pg");
        write_file(target, "OLD GOOD CONTENT");
        start(true, target);
        std::string data = exchange('B', header(0));
        // The reply to 'B' starts with the 12-byte name, so its status is at offset 12; replies to
        // 'D' and 'E' start with the status.
        EXPECT_EQ(status_of(data, 12), 0);
        const std::string text = "A1\r" + std::string(compressed ? 500 : 0, 'z') + "\r\n";
        std::uint8_t flags = compressed ? 0x08 : 0x00;
        if (!compressed) {
            // A CR without LF has to reach the file unchanged, with no line-end conversion.
            EXPECT_EQ(exchange('D', write_request(flags, "A1\r")), be32(0) + header(flags));
        } else {
            Zocc::LzssState encoder;
            Zocc::lzss_init(encoder);
            // The encoder keeps its state between calls; the last call, with true, puts out what
            // it still holds.
            lzss_encode(encoder, text.substr(0, 200), false);
            lzss_encode(encoder, text.substr(200), false);
            lzss_encode(encoder, "", true);
            std::string stream(encoder.out.begin(), encoder.out.end());
            // Pieces of the one stream, cut anywhere.
            for (std::size_t at = 0; at < stream.size(); at += 5) {
                EXPECT_EQ(exchange('D', write_request(flags, stream.substr(at, 5))),
                          be32(0) + header(0x48));
            }
        }
        // The end mark is a lone SUB after the header, with no count. It is not compressed, even
        // when the flags say 0x08.
        EXPECT_EQ(exchange('D', header(flags) + "\x1a"),
                  be32(0) + header(compressed ? 0x48 : 0x00));
        // Even after the end mark the target still has its old content; only the close replaces
        // it.
        EXPECT_EQ(read_file(target), "OLD GOOD CONTENT");
        EXPECT_EQ(status_of(exchange('E', header(0))), 0);
        EXPECT_EQ(read_file(target), compressed ? text : "A1\r");
        finish();
        EXPECT_EQ(result(), 0);
        // A single directory entry means that no temporary file remains beside the target.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
    }
}

TEST_F(BlkTransferTest, FailedSaveLeavesThePreviousFile) {
    const std::string target = path("saved.pg");
    write_file(target, "OLD GOOD CONTENT");
    // Short, because this test sits out the time-out after the hang-up.
    sio.set_transfer_timeout(300);
    start(true, target);
    exchange('B', header(0));
    exchange('D', write_request(0, "PARTIAL\r\n"));
    line.hang_up();
    EXPECT_EQ(result(), -10);
    EXPECT_EQ(read_file(target), "OLD GOOD CONTENT");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

TEST_F(BlkTransferTest, ASaveIsInPlaceOnlyOnTheControllersWord) {
    const std::string target = path("saved.pg");
    const std::string part(500, 'p');
    const std::string end_mark = header(0) + "\x1a";
    // statuses[i] belongs to requests[i], so both lists need the same length.
    struct Case {
        const char* name;
        std::vector<std::pair<char, std::string>> requests;  // and each one's status
        std::vector<std::int32_t> statuses;
        std::int32_t result;
        std::string file;
    };
    const Case cases[] = {
        {"broken off: no end mark, no close",
         {{'B', header(0)}, {'D', write_request(0, part)}},
         {0, 0},
         -3,
         "OLD GOOD CONTENT"},
        {"a second open fails the file being written",
         {{'B', header(0)},
          {'D', write_request(0, part)},
          {'B', header(0)},
          {'D', write_request(0, "SECOND")},
          {'D', end_mark},
          {'E', header(0)}},
         {0, 0, -3, 0, 0, -3},
         -3,
         "OLD GOOD CONTENT"},
        {"the end mark without a close",
         {{'B', header(0)}, {'D', write_request(0, part)}, {'D', end_mark}},
         {0, 0, 0},
         0,
         part},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(target, "OLD GOOD CONTENT");
        start(true, target);
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            std::string data = exchange(c.requests[i].first, c.requests[i].second);
            // Only the reply to 'B' has the name in front of its status.
            std::size_t at = c.requests[i].first == 'B' ? 12 : 0;
            EXPECT_EQ(status_of(data, at), c.statuses[i]) << "request " << i;
        }
        finish("Aborted\r\n");
        // The end mark alone is enough for success at the prompt, while data without it gives -3.
        // After a second open the 'D' requests are still answered with 0, and the failure shows at
        // the close.
        EXPECT_EQ(result(), c.result);
        EXPECT_EQ(read_file(target), c.file);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1)
            << "no temporary file is left";
    }
}

// During a load both 'B' and 'D' are refused with -3, and the refusals leave the load's own result
// at 0.
TEST_F(BlkTransferTest, LoadNeverWritesItsFile) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    start(false, path("p.pg"));
    EXPECT_EQ(status_of(exchange('B', header(0)), 12), -3);
    exchange('A', header(0));
    EXPECT_EQ(status_of(exchange('D', write_request(0, "EVIL\r\n"))), -3);
    exchange('E', header(0));
    finish();
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(read_file(path("p.pg")), "PROGRAM\r\n");
}

TEST_F(BlkTransferTest, FailedRequestBeforeThePromptGivesMinus3) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    start(false, path("p.pg"));
    EXPECT_EQ(status_of(exchange('C', header(0))), -3);  // no file open
    EXPECT_EQ(status_of(exchange('E', header(0))), -3);
    // 'F' succeeds with no file open. The 'E' after it fails again, so that a failure is the last
    // thing before the prompt.
    EXPECT_EQ(status_of(exchange('F', header(0)), 12), 0);
    EXPECT_EQ(status_of(exchange('E', header(0))), -3);
    finish();
    EXPECT_EQ(result(), -3);
}

TEST_F(BlkTransferTest, BadRequestFramesAreRefusedOnce) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    start(false, path("p.pg"));
    std::string good = frame('A', header(0));
    std::string bad_check = good;
    // Flips the lowest bit of the check byte (FF becomes FE); the rest of the frame stays valid.
    bad_check.back() = static_cast<char>(bad_check.back() ^ 1);
    std::string too_long = frame('A', std::string(1500, '\0'));

    // A wrong check byte, then the repetition is taken.
    EXPECT_EQ(send_request(bad_check), kNak);
    line.feed(good);
    EXPECT_EQ(line.sent(1), kAck);
    line.feed(kEot);
    take_reply();
    line.feed(kAck);
    EXPECT_EQ(line.sent(1), kEot);

    // A frame longer than the data area is read to its end and refused.
    EXPECT_EQ(send_request(too_long), kNak);
    // The frame sent after a NAK need not be the refused one: here a close takes the place of the
    // overlong open.
    line.feed(frame('E', header(0)));
    EXPECT_EQ(line.sent(1), kAck);
    line.feed(kEot);
    take_reply();
    line.feed(kAck);
    EXPECT_EQ(line.sent(1), kEot);

    // Bad twice: the transfer ends.
    EXPECT_EQ(send_request(bad_check), kNak);
    line.feed(bad_check);
    EXPECT_EQ(line.sent(1), kNak);
    EXPECT_EQ(result(), -40);
}

TEST_F(BlkTransferTest, WrongComplementIsRefusedAtOnceAndTheRestIsText) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    // Returning false leaves a text unanswered; only text containing "rest" gets an answer, which
    // shows that it arrived as text.
    owner.question_handler = [](const std::string& q, std::string* answer) {
        if (q.find("rest") == std::string::npos) return false;
        *answer = "seen\r\n";
        return true;
    };
    start(false, path("p.pg"));
    line.feed(kEnq);
    EXPECT_EQ(line.sent(1), kAck);
    // The length's high byte is 00, so its complement must be FF. The NAK comes on the wrong FE,
    // before the rest of the frame is sent.
    line.feed(std::string("\x02\x41\x00\x04\xFE", 5));
    EXPECT_EQ(line.sent(1), kNak);
    // What follows the refused byte is text until the next STX.
    line.feed("rest\n");
    EXPECT_EQ(line.sent(6), "seen\r\n");
    line.feed(frame('F', header(0)));
    EXPECT_EQ(line.sent(1), kAck);
    line.feed(kEot);
    take_reply();
    line.feed(kAck);
    EXPECT_EQ(line.sent(1), kEot);
    finish();
    // The one answered question makes the result 1 instead of 0.
    EXPECT_EQ(result(), 1);
}

TEST_F(BlkTransferTest, ReplyRefusedOnceIsSentAgainAndTwiceEnds) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    start(false, path("p.pg"));
    EXPECT_EQ(send_request(frame('A', header(0))), kAck);
    line.feed(kEot);
    std::string first = take_reply();
    line.feed(kNak);
    // The repeated reply must equal the first byte for byte and comes without a new ENQ, hence
    // read_reply_frame() and not take_reply().
    EXPECT_EQ(read_reply_frame(), first);
    line.feed(kAck);
    EXPECT_EQ(line.sent(1), kEot);

    // A second request shows that the refusal above is not carried over: again the first NAK
    // brings a repetition, and only the second ends the transfer with -41.
    EXPECT_EQ(send_request(frame('F', header(0))), kAck);
    line.feed(kEot);
    first = take_reply();
    line.feed(kNak);
    EXPECT_EQ(read_reply_frame(), first);
    line.feed(kNak);
    EXPECT_EQ(result(), -41);
}

TEST_F(BlkTransferTest, ProtocolFailures) {
    struct Case {
        const char* name;
        std::string bytes;  // after ENQ ACK
        std::int32_t result;
    };
    const Case cases[] = {
        {"command 0x85", std::string("\x02\x85", 2), -1},
        {"unknown command Z", frame('Z', header(0)) + kEot, -2},
        {"NAK to our ENQ", frame('F', header(0)) + kEot + kNak, -61},
        {"frame cut off", std::string("\x02\x41\x00", 3), -1},
    };
    write_file(path("p.pg"), "PROGRAM\r\n");
    sio.set_transfer_timeout(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(false, path("p.pg"));
        line.feed(kEnq);
        EXPECT_EQ(line.sent(1), kAck);
        // Everything is fed in one go; the library takes the EOT and NAK at the point where it
        // waits for them.
        line.feed(c.bytes);
        EXPECT_EQ(result(), c.result);
        // Takes what is left on the line, up to 64 bytes or a short silence, or the next start()
        // would read it as part of its command.
        line.sent(64, 50);  // what the library answered on the way
    }
}

// Each case feeds one step more of a good exchange and then stays silent, so the result tells in
// which state the time-out struck. Unlike the cases above, the bytes here include the ENQ.
TEST_F(BlkTransferTest, SilenceInEachState) {
    struct Case {
        const char* name;
        std::string bytes;
        std::int32_t result;
    };
    const Case cases[] = {
        {"idle", "", -10},
        {"waiting for STX", kEnq, -514},
        {"waiting for EOT", kEnq + frame('F', header(0)), -514},
        {"waiting for ACK to ENQ", kEnq + frame('F', header(0)) + kEot, -50},
        {"waiting for ACK to the reply", kEnq + frame('F', header(0)) + kEot + kAck, -51},
    };
    write_file(path("p.pg"), "PROGRAM\r\n");
    sio.set_transfer_timeout(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(false, path("p.pg"));
        line.feed(c.bytes);
        EXPECT_EQ(result(), c.result);
        line.sent(64, 50);
    }
}

TEST_F(BlkTransferTest, TimeOutZeroDoesNotWait) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    sio.set_transfer_timeout(0);
    start(false, path("p.pg"));
    EXPECT_EQ(result(), -10);
}

TEST_F(BlkTransferTest, QuestionsAndPromptsBetweenBlocks) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    // The question below has no line end and is answered only after a quiet interval, so a short
    // time-out keeps the test quick.
    sio.set_transfer_timeout(300);
    const std::string log = path("serial.log");
    ASSERT_TRUE(sio.start_log(log.c_str()));
    start(false, path("p.pg"));
    // A '>' inside a line is text; a question without line end is answered
    // by the load table after a quiet interval, and counts.
    line.feed("Loading...(using.rcc) a>b\r\nAre you sure ? (Yes:1, No:0) ");
    EXPECT_EQ(line.sent(3), "0\r\n");
    // Stray control bytes in the idle state are text.
    line.feed(kAck + kNak + kEot + "OK\n");
    // "OK\n" has just ended its line, so the bare prompt stands at a line start.
    finish("");
    EXPECT_EQ(result(), 1);
    // The lines handled go to the log, the host's file name in place of the
    // placeholder.
    sio.stop_log();
    std::string logged = read_file(log);
    EXPECT_NE(logged.find("Loading...(" + path("p.pg") + ") a>b"), std::string::npos) << logged;
}

TEST_F(BlkTransferTest, UnansweredQuestionEndsAfterTwoQuietIntervals) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    sio.set_transfer_timeout(200);
    start(false, path("p.pg"));
    line.feed("Nobody knows this question ");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(result(), -10);
    // Two intervals of 200 ms give the lower bound of 400 ms. No upper bound is set, so a slow
    // machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(400));
}

}  // namespace

namespace {

// A compressed stream whose first item copies ring cells never written
// (three zero bytes), then the literals "LOSTXYZ".
const std::string kStreamIntoUnwrittenCells = std::string("\xFE\x00\x00LOSTXYZ", 10);

TEST_F(BlkTransferTest, RefusedWriteFailsTheSaveUntilAWholeFileIsWritten) {
    struct Case {
        const char* name;
        std::uint8_t flags;
        std::string request;
    };
    const Case cases[] = {
        {"too short", 0x00, header(0) + "\x00\x00"},
        {"count beyond its data", 0x00, header(0) + be32(50) + "ONLY TEN.."},
        {"compressed block decoding to a zero byte", 0x08,
         write_request(0x08, kStreamIntoUnwrittenCells)},
    };
    const std::string target = path("saved.pg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(target, "OLD GOOD CONTENT");
        start(true, target);
        EXPECT_EQ(status_of(exchange('B', header(0)), 12), 0);
        if (c.flags == 0) {
            // A good write first, so that the later refusal must fail a file that already has
            // valid content.
            EXPECT_EQ(status_of(exchange('D', write_request(0, "GOOD\r\n"))), 0);
        }
        EXPECT_EQ(status_of(exchange('D', c.request)), -3);
        // The end mark is accepted even so; the save remembers the refused write and reports it at
        // the close.
        EXPECT_EQ(status_of(exchange('D', header(c.flags) + "\x1a")), 0);
        EXPECT_EQ(status_of(exchange('E', header(0))), -3);
        finish();
        EXPECT_EQ(result(), -3);
        EXPECT_EQ(read_file(target), "OLD GOOD CONTENT");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
    }

    // The controller's retry: a later open, whole writes and a close put the
    // file in place after all.
    start(true, target);
    exchange('B', header(0));
    EXPECT_EQ(status_of(exchange('D', header(0) + "\x00")), -3);
    EXPECT_EQ(status_of(exchange('E', header(0))), -3);
    // A new open within the same SAVE clears the failure, so this file is put in place and the
    // result is 0. The close here comes without an end mark.
    EXPECT_EQ(status_of(exchange('B', header(0)), 12), 0);
    EXPECT_EQ(status_of(exchange('D', write_request(0, "NEW\r\n"))), 0);
    EXPECT_EQ(status_of(exchange('E', header(0))), 0);
    finish();
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(read_file(target), "NEW\r\n");
}

TEST_F(BlkTransferTest, EveryOpenStartsTheCompressedStreamAfresh) {
    std::string program;
    for (int i = 0; i < 50; ++i) program += "LMOVE #p" + std::to_string(i % 5) + "\r\n";
    write_file(path("p.pg"), program);
    start(false, path("p.pg"));
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        EXPECT_EQ(status_of(exchange('A', header(0)), 12), 0);
        std::string stream;
        // Ends on a reply with nothing behind its 8 bytes of status and header; a failed exchange
        // returns an empty string and ends the loop too.
        for (std::string data; (data = exchange('C', header(0x08))).size() > 8;)
            stream += data.substr(8);
        // A new decoder for each pass: if the second open went on with the first stream, its
        // copies would refer to text this decoder has not seen.
        Zocc::LzssState decoder;
        lzss_decode(decoder, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
        EXPECT_EQ(std::string(decoder.out.begin(), decoder.out.end()), program);
        exchange('E', header(0));
    }
    finish();
    EXPECT_EQ(result(), 0);

    // A save that opens twice sends two streams, each from a fresh coder.
    const std::string target = path("saved.pg");
    start(true, target);
    for (const std::string text : {"FIRST FIRST FIRST\r\n", "SECOND SECOND\r\n"}) {
        Zocc::LzssState encoder;
        lzss_encode(encoder, text, false);
        lzss_encode(encoder, "", true);
        exchange('B', header(0));
        EXPECT_EQ(status_of(exchange('D', write_request(0x08, std::string(encoder.out.begin(),
                                                                          encoder.out.end())))),
                  0);
        EXPECT_EQ(status_of(exchange('E', header(0))), 0);
        // Each close puts its file in place at once, so the second text replaces the first before
        // the prompt arrives.
        EXPECT_EQ(read_file(target), text);
    }
    finish();
    EXPECT_EQ(result(), 0);
}

TEST_F(BlkTransferTest, LongTextIsHandedOverInPiecesAndOnlyALineStartIsThePrompt) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    std::vector<std::size_t> pieces;
    owner.question_handler = [&](const std::string& q, std::string*) {
        pieces.push_back(q.size());
        return false;
    };
    start(false, path("p.pg"));
    // Two full pieces, then a '>' that is no prompt: it is inside the line.
    line.feed(std::string(2 * 4095, 'x') + ">50% loaded\r\n");
    // A served request proves that the '>' did not end the transfer.
    EXPECT_EQ(status_of(exchange('F', header(0)), 12), 0);
    finish("");
    EXPECT_EQ(result(), 0);
    // 2 * 4095 + 13 bytes were fed: two full pieces, then ">50% loaded" (11) with CR LF. The last
    // piece begins with '>' but not at a line start.
    EXPECT_EQ(pieces, (std::vector<std::size_t>{4095, 4095, 13}));
}

TEST_F(BlkTransferTest, LogShowsEachLineOnceAndTheNextCommandsEcho) {
    write_file(path("p.pg"), "PROGRAM\r\n");
    const std::string log = path("serial.log");
    ASSERT_TRUE(sio.start_log(log.c_str()));
    start(false, path("p.pg"));
    line.feed("LOAD using.rcc\r\nLoading...(using.rcc)\r\n");
    exchange('A', header(0));
    while (exchange('C', header(0)).size() > 8) {
    }
    exchange('E', header(0));
    finish("Load completed\r\n");
    EXPECT_EQ(result(), 0);

    // The command waits for its response, so it runs on another thread while this one plays the
    // controller.
    auto command = std::async(std::launch::async, [this] {
        std::string response;
        return sio.command("type 1", &response, 3000, false) == 0 ? response : "failed";
    });
    EXPECT_EQ(line.sent_through('\n'), "type 1\n");
    line.feed("type 1\r\n1\r\n> ");
    // The response holds neither the echoed command line nor the prompt; the log below has both.
    EXPECT_EQ(command.get(), "1\r\n");
    sio.stop_log();

    std::string logged = read_file(log);
    // Skips the log's own heading: 7 is the length of the five '=' with CR LF, and rfind takes the
    // last such line.
    std::string body = logged.substr(logged.rfind("=====\r\n") + 7);
    // The blank after the prompt is logged when it arrives after the
    // transfer's end, not when it came with the prompt.
    if (body.find("> type") != std::string::npos) body.erase(body.find("> type") + 1, 1);
    // The echoed LOAD line keeps the placeholder, while the Loading line shows the host's path.
    EXPECT_EQ(body, "LOAD using.rcc\r\nLoading...(" + path("p.pg") +
                        ")\r\nLoad completed\r\n>type 1\r\n1\r\n> ")
        << logged;
}

}  // namespace

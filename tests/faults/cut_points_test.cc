// A login, a command, a callback command, a load and a save through a proxy
// that breaks the stream at every phase of each dialogue: each ends with its
// specified result within its time-out plus a bound, leaves no descriptor
// open, and the session closes within 2 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "sim/qorsim.h"
#include "support/fault_proxy.h"
#include "support/fault_session.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using lumo_test::last_error;
using lumo_test::StreamFault;
using Kind = StreamFault::Kind;
using Direction = StreamFault::Direction;

// The same text is the file a load reads, the program store of the simulator and the bytes a
// successful save must write, and these are compared byte for byte. The word CALL in it is also
// the marker of SaveSilentMidLine, so a changed program still has to contain it.
const std::string kPrograms =
    ".PROGRAM main()\r\n    CALL pick\r\n.END\r\n"
    ".PROGRAM pick()\r\n    LMOVE feeder\r\n    CLOSEI\r\n.END\r\n";

// What the file a save writes over holds before the save.
const std::string kOldContent = "OLD GOOD CONTENT\r\n";

// All three time-outs are in milliseconds and must stay above the 600 ms pause that delay() sets,
// or the delayed rows could no longer expect success.
constexpr int kConnTimeout = 1500;
constexpr int kCommandTimeout = 1000;
constexpr int kTransferTimeout = 1000;
// Slack on top of a dialogue's own time-outs, for a busy machine, the
// sanitizers and Wine.
constexpr auto kSlack = 4000ms;

// Picks the library call a row exercises. kLogin is handled before the switch in the test, because
// there the connect itself is what gets measured.
enum class Dialogue { kLogin, kCommand, kCallbackCommand, kLoad, kSave };

// One row of the table: the fault to arm and what the caller must see afterwards. The fields stand
// in the order of the brace initialisers below, so a new field belongs at the end with a default,
// as file_closed has.
struct CutPoint {
    const char* name;
    Dialogue dialogue;
    StreamFault fault;
    // Stands for the return code alone: 0 when true, -1 when false. It is checked apart from
    // error_part, so a row can expect both 0 and an error text, as CommandDropBeforeThePrompt
    // does.
    bool succeeds;
    const char* error_part;  // a part of the failure text; null when it succeeds
    // A save that failed after the controller had closed the file: the new
    // file has taken the old one's place.
    bool file_closed = false;
};

// The shared builder behind to_host(), to_controller() and delay(). It leaves single_bytes at its
// default, so a row made through it carries one fault at one marker.
StreamFault fault(Kind kind, Direction direction, std::string marker, std::size_t at = 0,
                  int delay_ms = 0) {
    StreamFault f;
    f.kind = kind;
    f.direction = direction;
    f.marker = std::move(marker);
    f.at_byte = at;
    f.delay_ms = delay_ms;
    return f;
}
// Faults what the controller sends, such as echoes, output, prompts and file requests.
StreamFault to_host(Kind kind, std::string marker, std::size_t at = 0) {
    return fault(kind, Direction::kToHost, std::move(marker), at);
}
// Faults what the library sends, such as the name at login, command lines and replies to file
// requests.
StreamFault to_controller(Kind kind, std::string marker, std::size_t at = 0) {
    return fault(kind, Direction::kToController, std::move(marker), at);
}
// Sets no kind, direction or marker; they keep the defaults of StreamFault.
StreamFault single_bytes() {
    StreamFault f;
    f.single_bytes = true;
    return f;
}
// 600 ms is long enough to split a dialogue but below the 1000 ms command and transfer time-outs
// and the 1500 ms connect time-out, so the rows using it expect success without any error text.
StreamFault delay(Direction direction, std::string marker) {
    return fault(Kind::kDelay, direction, std::move(marker), 0, 600);
}

// The "type 7" at its start serves as a marker in both directions, on the line sent and on its
// echo. It cannot match the login's probe, which is a type command with an empty string, so such a
// fault waits for the real command.
const char kCommand[] = "type 7*6";
const char kEcho[] = "type 7*6\r\n";
// Both the expected result and a marker. A fault placed at it lets the output through but
// withholds the prompt: LumoCommand then returns 0 with the output and a time-out text, while
// LumoCommandWithCallback returns -1.
const char kOutput[] = "42\r\n";

// The split literals are needed because a hex escape takes in as many hex digits as follow:
// "\x02A" would be the single byte 0x2A instead of 0x02 and the letter A. Keep the split wherever
// a letter from A to F or a digit comes next. A marker for a dialogue other than the login must
// not occur during the login, or the connect before it would be hit.
const CutPoint kCutPoints[] = {
    // The login: connection, greeting, name, first prompt, the probe.
    {"LoginDropAtAccept", Dialogue::kLogin, to_host(Kind::kDrop, ""), false, "can't login"},
    {"LoginSilentFromTheStart", Dialogue::kLogin, to_host(Kind::kCut, ""), false, "can't login"},
    {"LoginDropAfterTheOpener", Dialogue::kLogin, to_controller(Kind::kDrop, "", 5), false,
     "can't login"},
    {"LoginNameNeverArrives", Dialogue::kLogin, to_controller(Kind::kCut, "", 5), false,
     "can't login"},
    {"LoginPromptCorrupted", Dialogue::kLogin, to_host(Kind::kCorrupt, "\n", 0), false,
     "can't login"},
    {"LoginDropAfterTheFirstPrompt", Dialogue::kLogin, to_host(Kind::kDrop, "> "), false,
     "can't connect TCP/IP"},
    {"LoginProbeUnanswered", Dialogue::kLogin, to_host(Kind::kCut, "> "), false,
     "can't connect TCP/IP"},
    {"LoginProbeNeverSent", Dialogue::kLogin, to_controller(Kind::kCut, "\r\n"), false,
     "can't connect TCP/IP"},
    {"LoginOneByteAtATime", Dialogue::kLogin, single_bytes(), true, nullptr},
    {"LoginPromptDelayed", Dialogue::kLogin, delay(Direction::kToHost, "\n"), true, nullptr},

    // A command: its line, echo, output and prompt.
    {"CommandLineCutShort", Dialogue::kCommand, to_controller(Kind::kCut, "type 7"), false,
     "command timeout"},
    {"CommandDropBeforeItsLineEnd", Dialogue::kCommand, to_controller(Kind::kDrop, "type 7*6"),
     false, "command timeout"},
    {"CommandDropMidEcho", Dialogue::kCommand, to_host(Kind::kDrop, "type 7"), false,
     "command timeout"},
    {"CommandEchoCorrupted", Dialogue::kCommand, to_host(Kind::kCorrupt, "type 7"), false,
     "command timeout"},
    {"CommandDropAfterTheEcho", Dialogue::kCommand, to_host(Kind::kDrop, kEcho), false,
     "command timeout"},
    {"CommandSilentAfterTheEcho", Dialogue::kCommand, to_host(Kind::kCut, kEcho), false,
     "command timeout"},
    {"CommandDropBeforeThePrompt", Dialogue::kCommand, to_host(Kind::kDrop, kOutput), true,
     "command timeout"},
    {"CommandSilentBeforeThePrompt", Dialogue::kCommand, to_host(Kind::kCut, kOutput), true,
     "command timeout"},
    {"CommandOneByteAtATime", Dialogue::kCommand, single_bytes(), true, nullptr},
    {"CommandOutputDelayed", Dialogue::kCommand, delay(Direction::kToHost, kEcho), true, nullptr},

    // A command whose lines go to a line function.
    {"CallbackDropAfterTheEcho", Dialogue::kCallbackCommand, to_host(Kind::kDrop, kEcho), false,
     "command timeout"},
    {"CallbackSilentBeforeThePrompt", Dialogue::kCallbackCommand, to_host(Kind::kCut, kOutput),
     false, "command timeout"},
    {"CallbackDropBeforeThePrompt", Dialogue::kCallbackCommand, to_host(Kind::kDrop, kOutput),
     false, "command timeout"},
    {"CallbackOneByteAtATime", Dialogue::kCallbackCommand, single_bytes(), true, nullptr},
    {"CallbackOutputDelayed", Dialogue::kCallbackCommand, delay(Direction::kToHost, kEcho), true,
     nullptr},

    // A load: command, open, blocks, close, prompt.
    {"LoadDropAfterTheEcho", Dialogue::kLoad, to_host(Kind::kDrop, "using.rcc\r\n"), false,
     lumo_test::kTimeoutText},
    {"LoadSilentMidOpenRequest", Dialogue::kLoad, to_host(Kind::kCut, "\x05\x02"), false,
     lumo_test::kTimeoutText},
    {"LoadDropAfterTheOpenRequest", Dialogue::kLoad,
     to_host(Kind::kDrop,
             "\x05\x02"
             "A\x17"),
     false, lumo_test::kTimeoutText},
    {"LoadSilentAfterABlockRequest", Dialogue::kLoad,
     to_host(Kind::kCut,
             "\x05\x02"
             "C\x17"),
     false, lumo_test::kTimeoutText},
    {"LoadDropMidCloseRequest", Dialogue::kLoad,
     to_host(Kind::kDrop,
             "\x05\x02"
             "E"),
     false, lumo_test::kTimeoutText},
    {"LoadSilentBeforeThePrompt", Dialogue::kLoad,
     to_host(Kind::kCut,
             "\x05\x02"
             "E\x17"),
     false, lumo_test::kTimeoutText},
    {"LoadOpenReplyLost", Dialogue::kLoad,
     to_controller(Kind::kCut,
                   "\x02"
                   "A"),
     false, lumo_test::kTimeoutText},
    {"LoadDropMidBlock", Dialogue::kLoad,
     to_controller(Kind::kDrop,
                   "\x02"
                   "C    0",
                   10),
     false, lumo_test::kTimeoutText},
    {"LoadOneByteAtATime", Dialogue::kLoad, single_bytes(), true, nullptr},
    {"LoadBlockDelayed", Dialogue::kLoad,
     delay(Direction::kToController,
           "\x02"
           "C"),
     true, nullptr},

    // A save: command, open for writing, lines, end of text, close, prompt.
    {"SaveDropAfterTheEcho", Dialogue::kSave, to_host(Kind::kDrop, "using.rcc\r\n"), false,
     lumo_test::kTimeoutText},
    {"SaveSilentMidOpenRequest", Dialogue::kSave, to_host(Kind::kCut, "\x05\x02"), false,
     lumo_test::kTimeoutText},
    {"SaveDropAfterTheFirstLine", Dialogue::kSave,
     to_host(Kind::kDrop,
             "\x05\x02"
             "D"),
     false, lumo_test::kTimeoutText},
    {"SaveSilentMidLine", Dialogue::kSave, to_host(Kind::kCut, "CALL"), false,
     lumo_test::kTimeoutText},
    {"SaveDropAfterTheEndOfText", Dialogue::kSave,
     to_host(Kind::kDrop,
             "\x05\x02"
             "D\x1a\x17"),
     false, lumo_test::kTimeoutText},
    {"SaveSilentBeforeThePrompt", Dialogue::kSave,
     to_host(Kind::kCut,
             "\x05\x02"
             "E\x17"),
     false, lumo_test::kTimeoutText, true},
    {"SaveOpenReplyLost", Dialogue::kSave,
     to_controller(Kind::kDrop,
                   "\x02"
                   "B"),
     false, lumo_test::kTimeoutText},
    {"SaveOneByteAtATime", Dialogue::kSave, single_bytes(), true, nullptr},
    {"SaveLineDelayed", Dialogue::kSave,
     delay(Direction::kToHost,
           "\x05\x02"
           "D"),
     true, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CutPoint. Without it a failing row would be printed as raw bytes.
void PrintTo(const CutPoint& cut, std::ostream* os) {
    *os << cut.name;
}

// Global because the callback is a plain function and the call in the test hands it no context
// pointer. SetUp empties it, so lines from one row do not reach the next.
std::vector<std::string> callback_lines;
// Copies the line into a string, so the check after the call does not depend on how long the
// library keeps its buffer.
unsigned char LUMO_STDCALL collect_line(const char* line, const char** reply, void*) {
    callback_lines.emplace_back(line);
    *reply = nullptr;
    return 1;
}

// GoogleTest builds a new fixture for each row, so each has its own simulator, proxy, directory
// and session, and an armed fault cannot carry over. The library talks to the proxy, which passes
// the stream on to the simulator.
class CutPointTest : public ::testing::TestWithParam<CutPoint> {
  protected:
    void SetUp() override {
        // Counted before the simulator and proxy open their sockets, so that TearDown can expect
        // the same number once both are gone. Where descriptors cannot be counted, both values are
        // -1 and the comparison still holds.
        descriptors_before = lumo_test::open_descriptors();
        sim = std::make_unique<qorsim::Simulator>();
        ASSERT_TRUE(sim->start());
        // The simulator has to be started first, since the proxy is given its port.
        proxy = std::make_unique<lumo_test::FaultProxy>(sim->port());
        ASSERT_TRUE(proxy->start());
        lumo_test::write_file(dir / "in.pg", kPrograms);
        lumo_test::write_file(dir / "out.pg", kOldContent);
        sim->store_program_text(kPrograms);
        callback_lines.clear();
    }
    // The order matters: the session closes while its peer is still there, then the proxy and the
    // simulator go, and only then are descriptors counted. After a failed connect handle is null
    // and the disconnect is skipped.
    void TearDown() override {
        if (handle != nullptr) {
            lumo_test::Stopwatch closing;
            EXPECT_EQ(LumoDisconnect(handle), 0);
            EXPECT_LT(closing.elapsed(), 2000ms);
        }
        // The simulator keeps its connections' sockets until it goes.
        proxy.reset();
        sim.reset();
        EXPECT_EQ(lumo_test::open_descriptors(), descriptors_before) << "a descriptor stayed open";
    }
    std::string descriptor() const {
        return "TCP 127.0.0.1 " + std::to_string(proxy->port()) + " " +
               std::to_string(kConnTimeout) + " 1";
    }

    std::unique_ptr<qorsim::Simulator> sim;
    std::unique_ptr<lumo_test::FaultProxy> proxy;
    lumo_test::ScratchDir scratch;
    // Initialised from scratch, so it must stay declared after it: members are initialised in
    // declaration order.
    const std::filesystem::path dir = scratch.path();
    void* handle = nullptr;
    int descriptors_before = -1;
};

TEST_P(CutPointTest, EndsWithItsResultInTime) {
    const CutPoint& cut = GetParam();
    if (cut.dialogue == Dialogue::kLogin) {
        proxy->set_fault(cut.fault);
        lumo_test::Stopwatch watch;
        // Kept apart from the handle member, which is set only after a successful connect, so
        // TearDown does not try to close a session that failed to open.
        void* h = nullptr;
        // The limit for this call adds up to 1000 + 1500 + 5000 + 4000 = 11500 ms.
        int32_t rc = LumoConnect(descriptor().c_str(), &h);
        // The pause before the name, the login wait, the probe's wait. A
        // probe left unanswered fails the connect as "can't connect TCP/IP".
        EXPECT_LT(watch.elapsed(), std::chrono::milliseconds(1000 + kConnTimeout + 5000) + kSlack);
        if (cut.succeeds) {
            ASSERT_EQ(rc, 0) << last_error();
            handle = h;
            // A return code of 0 is not enough: the command shows that the session works after a
            // slowed or delayed login.
            char out[64] = {};
            EXPECT_EQ(LumoCommand(handle, kCommand, out, sizeof out, kCommandTimeout), 0);
            EXPECT_STREQ(out, kOutput);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(last_error().find(cut.error_part), std::string::npos) << last_error();
        }
        return;
    }

    // The markers of these faults do not occur during the login.
    proxy->set_fault(cut.fault);
    // The fault is already armed here but must not fire yet. A failed connect ends the test at
    // once, as the calls below need a handle.
    ASSERT_EQ(LumoConnect(descriptor().c_str(), &handle), 0) << last_error();

    // Started after the connect, so the login does not count against the bound, which is 1000 +
    // 4000 = 5000 ms for each of the four dialogues.
    lumo_test::Stopwatch watch;
    int32_t rc = 0;
    std::chrono::milliseconds bound{};
    char out[256] = {};
    switch (cut.dialogue) {
        case Dialogue::kCommand:
            rc = LumoCommand(handle, kCommand, out, sizeof out, kCommandTimeout);
            bound = std::chrono::milliseconds(kCommandTimeout);
            break;
        case Dialogue::kCallbackCommand:
            rc = LumoCommandWithCallback(handle, kCommand, kCommandTimeout, collect_line);
            bound = std::chrono::milliseconds(kCommandTimeout);
            break;
        case Dialogue::kLoad:
            rc = LumoLoad(handle, (dir / "in.pg").string().c_str(), nullptr, kTransferTimeout,
                          nullptr, nullptr);
            bound = std::chrono::milliseconds(kTransferTimeout);
            break;
        case Dialogue::kSave:
            rc = LumoSave(handle, (dir / "out.pg").string().c_str(), nullptr, nullptr,
                          kTransferTimeout, nullptr, nullptr);
            bound = std::chrono::milliseconds(kTransferTimeout);
            break;
        // Not reached, as login rows have returned above; it is here so that the switch names each
        // enumerator.
        case Dialogue::kLogin:
            break;
    }
    EXPECT_LT(watch.elapsed(), bound + kSlack);
    // Guards above all the delayed rows: they expect success, so with a marker that no longer
    // matches they would pass without having tested anything.
    if (cut.fault.kind != Kind::kNone) {
        EXPECT_GT(proxy->faults_fired(), 0u)
            << "the fault never fired: the table's marker is stale";
    }

    if (cut.succeeds) {
        EXPECT_EQ(rc, 0) << last_error(handle);
        if (cut.dialogue == Dialogue::kCommand) {
            EXPECT_STREQ(out, kOutput);
        }
        if (cut.dialogue == Dialogue::kCallbackCommand) {
            // Exactly one line, with its line end: an echo or prompt handed to the callback would
            // add an element and fail the row.
            EXPECT_EQ(callback_lines, std::vector<std::string>{kOutput});
        }
        if (cut.dialogue == Dialogue::kSave) {
            EXPECT_EQ(lumo_test::read_file(dir / "out.pg"), kPrograms);
        }
    } else {
        EXPECT_EQ(rc, -1);
    }
    // Tests error_part rather than succeeds, so the time-out text is also required of the two
    // command rows that return 0 without having seen a prompt.
    if (cut.error_part != nullptr) {
        EXPECT_NE(last_error(handle).find(cut.error_part), std::string::npos) << last_error(handle);
    }
    // A load never changes the host's file; a failed save leaves the file
    // it was to replace as it was, and no temporary file beside it.
    EXPECT_EQ(lumo_test::read_file(dir / "in.pg"), kPrograms);
    // In SaveSilentBeforeThePrompt the close request got through and only the prompt was lost, so
    // the call returns -1 while out.pg already holds the new programs. In the other failing saves
    // it must still hold kOldContent.
    if (cut.dialogue == Dialogue::kSave && !cut.succeeds) {
        EXPECT_EQ(lumo_test::read_file(dir / "out.pg"), cut.file_closed ? kPrograms : kOldContent);
    }
    // The two entries are in.pg and out.pg from SetUp; a temporary file left behind would make it
    // three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

// The name of a row becomes part of the test's name, so it must be unique in the table and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialogues, CutPointTest, ::testing::ValuesIn(kCutPoints),
                         [](const auto& point) { return std::string(point.param.name); });

}  // namespace

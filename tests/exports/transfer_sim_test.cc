// LumoLoad and LumoSave against the simulator: round trips, questions,
// progress and the failure texts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/scratch_dir.h"
#include "support/sim_session.h"

namespace {

namespace fs = std::filesystem;
using lumo_test::handle_hex;
using lumo_test::last_error;
using lumo_test::SimSessionTest;
using std::chrono::milliseconds;

// Sends program files to a simulated controller and reads them back, comparing bytes, callback
// reports and failure texts. The fixture starts the simulator and a session, writes in.pg and
// points host at its own HostFunctions; load and save then pass on_question and on_progress, which
// record through that pointer because the callbacks are given only the session handle. Tests that
// save load first, so that the controller has programs, and faults are set through update_options
// before the call they should break. This text is 91 bytes in two programs, with pick four lines
// long.
const std::string kPrograms =
    ".PROGRAM main()\r\n    CALL pick\r\n.END\r\n"
    ".PROGRAM pick()\r\n    LMOVE feeder\r\n    CLOSEI\r\n.END\r\n";

struct HostFunctions {
    std::vector<std::pair<int32_t, int32_t>> progress;
    std::vector<std::string> questions;
    const char* answer_to_are_you_sure = nullptr;  // null: let the tables answer
    void* handle = nullptr;
};
// Both callbacks write through this pointer, so SetUp sets it before any transfer.
HostFunctions* host;

void LUMO_STDCALL on_progress(int32_t done, int32_t total, void* handle) {
    host->progress.emplace_back(done, total);
    host->handle = handle;
}

// Returns 1 with *answer set to give the host's own reply, or 0 to let the tables reply. The
// pointer handed out must outlive this function; the test uses a string literal.
unsigned char LUMO_STDCALL on_question(const char* question, const char** answer, void* handle) {
    host->handle = handle;
    if (question[0] == '\0') return 0;
    host->questions.push_back(question);
    if (host->answer_to_are_you_sure != nullptr &&
        std::string(question).find("Are you sure") != std::string::npos) {
        *answer = host->answer_to_are_you_sure;
        return 1;
    }
    return 0;
}

class TransferSimTest : public SimSessionTest {
  protected:
    void SetUp() override {
        SimSessionTest::SetUp();
        host = &functions;
        write_file(path("in.pg"), kPrograms);
    }
    std::string path(const char* name) { return (dir / name).string(); }
    static void write_file(const std::string& p, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a transfer opens the file; binary mode keeps \r\n as it stands.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string text(const char* name, const char* reason) {
        return std::string(name) + "() handle [" + handle_hex(handle) + "] " + reason;
    }
    int32_t load(const std::string& file, int32_t timeout = 5000) {
        return LumoLoad(handle, file.c_str(), nullptr, timeout, on_question, on_progress);
    }
    int32_t save(const std::string& file, const char* programs = nullptr,
                 const char* qualifier = nullptr, int32_t timeout = 5000) {
        return LumoSave(handle, file.c_str(), programs, qualifier, timeout, on_question,
                        on_progress);
    }

    HostFunctions functions;
    // Must stay above dir, which is initialised from it: members are built in order of
    // declaration.
    lumo_test::ScratchDir scratch;
    const fs::path dir = scratch.path();
};

TEST_F(TransferSimTest, ALoadAndASaveRoundTripByteForByte) {
    ASSERT_EQ(load(path("in.pg")), 0) << last_error(handle);
    EXPECT_EQ(sim.programs().size(), 2u);
    EXPECT_EQ(functions.handle, handle);
    ASSERT_FALSE(functions.progress.empty());
    const int32_t size = static_cast<int32_t>(kPrograms.size());
    // The first report already counts all 91 bytes of the file as done, (91, 91); the last has -1
    // for done, (-1, 91), which marks the end.
    EXPECT_EQ(functions.progress.front(), std::make_pair(size, size));
    EXPECT_EQ(functions.progress.back(), std::make_pair(-1, size));

    // Drops the load's reports, so that back() below can only come from the save.
    functions.progress.clear();
    ASSERT_EQ(save(path("out.pg")), 0) << last_error(handle);
    EXPECT_EQ(read_file(path("out.pg")), kPrograms);
    EXPECT_EQ(functions.progress.back(), std::make_pair(-1, -1));
    // The host saw the controller's lines with its own file name in them.
    bool named = false;
    for (const std::string& q : functions.questions) {
        named = named || q.find("(" + path("out.pg") + ")") != std::string::npos;
    }
    EXPECT_TRUE(named);
}

// The literal is split after \x02 because a hex escape takes in every hex digit that follows, and
// c is one.
TEST_F(TransferSimTest, ProgramLinesOfAnyLengthAndControlBytesRoundTrip) {
    // A 'D' request's first piece holds 4092 bytes of its line; the text
    // beyond reads as a question of the save table.
    const std::string programs = ".PROGRAM long()\r\n    " + std::string(5000, 'L') + "\r\n" +
                                 std::string(4092, 'q') + "Confirm! (Press ENTER.)\r\n" +
                                 "    a\x10>b\x05\x02"
                                 "c\x05\r\n" +
                                 "    lone\rcr\r\n.END\r\n";
    write_file(path("long.pg"), programs);
    ASSERT_EQ(load(path("long.pg")), 0) << last_error(handle);
    // Old content shows whether the save really replaces the file.
    write_file(path("out.pg"), "OLD");
    ASSERT_EQ(save(path("out.pg")), 0) << last_error(handle);
    EXPECT_EQ(read_file(path("out.pg")), programs);
    char qor[256] = {};
    EXPECT_EQ(LumoGetQorError(handle, qor, sizeof qor, 3000), 0);
    // The byte comparison can't tell whether the controller also noted a write error, so its error
    // text is checked as well.
    EXPECT_EQ(std::string(qor).find("File write error"), std::string::npos) << qor;
}

TEST_F(TransferSimTest, AQualifierInTheProgramsPlaceIsRecognised) {
    ASSERT_EQ(load(path("in.pg")), 0);
    // "/P" is passed where the programs belong and "pick" where the qualifier belongs; the command
    // received shows the two swapped back.
    ASSERT_EQ(save(path("one.pg"), "/P", "pick"), 0) << last_error(handle);
    EXPECT_NE(received().find("SAVE/P using.rcc=pick\n"), std::string::npos);
    EXPECT_EQ(read_file(path("one.pg")),
              ".PROGRAM pick()\r\n    LMOVE feeder\r\n    CLOSEI\r\n.END\r\n");
}

TEST_F(TransferSimTest, TheHostOrTheTablesAnswerTheControllersQuestions) {
    ASSERT_EQ(load(path("in.pg")), 0);
    write_file(path("new.pg"), ".PROGRAM pick()\r\n    HOME\r\n.END\r\n");

    // No answer from the host: the built-in table answers "0", keep the old one.
    ASSERT_EQ(load(path("new.pg")), 0);
    // Still the four lines from in.pg: .PROGRAM, LMOVE, CLOSEI and .END. The new version has
    // three, so the count tells which one is stored.
    EXPECT_EQ(sim.program("pick")->lines.size(), 4u);

    // The host answers "1": replace it.
    functions.answer_to_are_you_sure = "1\r\n";
    ASSERT_EQ(load(path("new.pg")), 0);
    EXPECT_EQ(sim.program("pick")->lines.size(), 3u);
}

TEST_F(TransferSimTest, FailuresLeaveFixedTextsAndTheSessionUsable) {
    EXPECT_EQ(load(path("missing.pg")), -1);
    EXPECT_EQ(last_error(handle), text("LumoLoad", "It failed in Open of the file. "));

    // A later success leaves the earlier failure text in place.
    EXPECT_EQ(load(path("in.pg")), 0);
    EXPECT_EQ(last_error(handle), text("LumoLoad", "It failed in Open of the file. "));

    // The host cannot create the file: the controller reports it, asks to
    // abort or retry, and the table answers "abort".
    EXPECT_EQ(save(path("no/such/dir/out.pg")), -1);
    EXPECT_EQ(last_error(handle), text("LumoSave", "It failed in Open of the file. "));

    // The fault stays set for later transfers, so this case comes last.
    sim.update_options(
        [](qorsim::Options& o) { o.transfer_fault = qorsim::TransferFault::kSilent; });
    EXPECT_EQ(save(path("out.pg"), nullptr, nullptr, 1000), -1);
    EXPECT_EQ(last_error(handle),
              text("LumoSave", "Timeout error occurred.  Please restart the application. "));
}

TEST_F(TransferSimTest, AControllerThatHangsUpMidTransferEndsItByTheTimeOut) {
    sim.update_options([](qorsim::Options& o) { o.transfer_fault = qorsim::TransferFault::kDrop; });
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(load(path("in.pg"), 1000), -1);
    // Ten seconds is a loose bound on the 1000 ms time-out: a slow machine still passes, a much
    // longer wait does not.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(functions.progress.back().first, -1);  // the file was closed and the end reported
}

TEST_F(TransferSimTest, ASaveCutShortLeavesTheHostsFileAsItWas) {
    ASSERT_EQ(load(path("in.pg")), 0);
    for (auto fault : {qorsim::TransferFault::kSilent, qorsim::TransferFault::kDrop}) {
        SCOPED_TRACE(static_cast<int>(fault));
        write_file(path("keep.pg"), "OLD GOOD CONTENT");
        sim.update_options([fault](qorsim::Options& o) { o.transfer_fault = fault; });
        EXPECT_EQ(save(path("keep.pg"), nullptr, nullptr, 1000), -1);
        EXPECT_EQ(read_file(path("keep.pg")), "OLD GOOD CONTENT");
        // A temporary file left behind by either failed save would raise this count above two.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
            << "only in.pg and keep.pg";
    }
}

TEST_F(TransferSimTest, ASaveIsInPlaceOnlyOnTheControllersWord) {
    ASSERT_EQ(load(path("in.pg")), 0);
    const std::string saved = read_file(path("in.pg"));
    struct Case {
        qorsim::TransferFault fault;
        std::int32_t result;
        bool replaced;
    };
    // No close, but the end mark: saved. A second open while the file is
    // being written: refused, and the file being written fails with it.
    const Case cases[] = {{qorsim::TransferFault::kNoClose, 0, true},
                          {qorsim::TransferFault::kReopen, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        write_file(path("keep.pg"), "OLD GOOD CONTENT");
        sim.update_options([&c](qorsim::Options& o) { o.transfer_fault = c.fault; });
        EXPECT_EQ(save(path("keep.pg"), nullptr, nullptr, 1000), c.result);
        if (c.result != 0) {
            EXPECT_EQ(last_error(handle), text("LumoSave", "It failed in Open of the file. "));
        }
        EXPECT_EQ(read_file(path("keep.pg")), c.replaced ? saved : "OLD GOOD CONTENT");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
}

}  // namespace

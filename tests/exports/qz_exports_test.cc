// Sessions through the controller-library transport ("7QZ"), through lumo.h,
// against our controller library loaded from a real library file and a
// simulated controller behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/qorsim.h"
#include "support/dapi_library.h"
#include "support/scratch_dir.h"
#include "support/sim_session.h"

namespace {

namespace fs = std::filesystem;
using lumo_test::DapiLibrary;
using lumo_test::handle_hex;
using lumo_test::last_error;

// The CR LF line ends matter: the simulator lists the lines without them, yet a save must give the
// same bytes back.
const std::string kPrograms =
    ".PROGRAM main()\r\n    CALL pick\r\n.END\r\n"
    ".PROGRAM pick()\r\n    LMOVE feeder\r\n    CLOSEI\r\n.END\r\n";

// Binary mode stops Windows from turning CR LF into LF, which would hide a difference. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a following load opens it.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}
// On Windows a text-mode stdout writes each LF as CR LF; dropping the CR lets one expected text
// serve on both platforms.
std::string without_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// Progress reports of the host, per session handle.
std::mutex progress_lock;
std::map<void*, std::vector<std::pair<int32_t, int32_t>>> progress;

void LUMO_STDCALL on_progress(int32_t done, int32_t total, void* handle) {
    std::lock_guard<std::mutex> lock(progress_lock);
    progress[handle].emplace_back(done, total);
}

// Returns a copy made under the lock, so callers can inspect it while reports still arrive. Do not
// call it with progress_lock held: the mutex is not recursive. A handle without reports gives an
// empty vector.
std::vector<int32_t> totals(void* handle) {
    std::lock_guard<std::mutex> lock(progress_lock);
    std::vector<int32_t> seen;
    for (const auto& [done, total] : progress[handle]) seen.push_back(total);
    return seen;
}

TEST(QzConnect, EveryFailureOfTheLibraryFileHasItsCode) {
    const struct {
        const char* variant;
        int code;
    } cases[] = {{"none", -2}, {"not_a_library", -4}, {"no_axes", -5}};
    DapiLibrary dapi("none");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        dapi.use_variant(c.variant);
        void* handle = nullptr;
        // The code of the cause goes to stdout; LumoGetLastError gives one text for all three.
        // With the variant "none" the line is "can't connect 7QZ(-2)".
        testing::internal::CaptureStdout();
        EXPECT_EQ(LumoConnect("7QZ", &handle), -1);
        EXPECT_EQ(without_cr(testing::internal::GetCapturedStdout()),
                  "can't connect 7QZ(" + std::to_string(c.code) + ")\n");
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(last_error(), "LumoConnect() can't connect TCP/IP");
    }
    EXPECT_TRUE(dapi.calls("amapi_GetName").empty());
}

TEST(QzConnect, AMissingEntryPointFailsEverySessionAndNoNameIsAsked) {
    DapiLibrary dapi("no_axes");
    // The second attempt shows that a library which failed to bind once is not taken as bound by
    // the next connect.
    for (int attempt = 0; attempt < 2; ++attempt) {
        void* handle = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(LumoConnect("7qz", &handle), -1);
        EXPECT_EQ(without_cr(testing::internal::GetCapturedStdout()), "can't connect 7QZ(-5)\n");
    }
    // The message is evaluated only when the check fails, that is when the trace has an entry, so
    // front() never meets an empty trace.
    EXPECT_TRUE(dapi.trace().empty()) << dapi.trace().front();
}

TEST(QzConnect, EachSessionBindsTheLibraryAndAsksItsName) {
    DapiLibrary dapi("full");
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(LumoConnect("7QZ", &first), 0) << last_error();
    ASSERT_EQ(LumoConnect("7qZ", &second), 0) << last_error();
    EXPECT_NE(first, second);
    // One entry per session: the second connect asks again although the library is already loaded.
    EXPECT_EQ(dapi.calls("amapi_GetName"),
              std::vector<std::string>(2, "amapi_GetName arm=0 name=\"\""));
    EXPECT_EQ(LumoDisconnect(first), 0);
    EXPECT_EQ(LumoDisconnect(second), 0);
    // The library stays loaded: a later session binds it again.
    ASSERT_EQ(LumoConnect("7QZ", &first), 0) << last_error();
    EXPECT_EQ(LumoDisconnectAll(), 0);
}

// A 7QZ session whose library works on a simulated controller.
class QzSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the descriptor needs a started simulator, and DAPI_CONTROLLER must be
        // set before the connect for the library to find it. A failed ASSERT here skips the test
        // body.
        ASSERT_TRUE(sim.start());
        dapi.set("DAPI_CONTROLLER", lumo_test::tcp_descriptor(sim).c_str());
        ASSERT_EQ(LumoConnect("7QZ", &handle), 0) << last_error();
        write_file(dir / "in.pg", kPrograms);
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(LumoDisconnect(handle), 0);
        }
    }
    int32_t load(const fs::path& file, const char* qualifier = nullptr) {
        // The temporary string behind c_str() lives until the call returns, so the pointer stays
        // valid for the whole transfer.
        return LumoLoad(handle, file.string().c_str(), qualifier, 5000, nullptr, on_progress);
    }
    int32_t save(const fs::path& file, const char* programs = nullptr,
                 const char* qualifier = nullptr) {
        return LumoSave(handle, file.string().c_str(), programs, qualifier, 5000, nullptr,
                        on_progress);
    }
    std::string text(const char* name, const char* reason) {
        return std::string(name) + "() handle [" + handle_hex(handle) + "] " + reason;
    }

    // Members are built in this order and destroyed in reverse, so the simulator goes away before
    // the library setup, and scratch exists before dir takes its path.
    DapiLibrary dapi{"full"};
    qorsim::Simulator sim;
    void* handle = nullptr;
    lumo_test::ScratchDir scratch;
    const fs::path dir = scratch.path();
};

TEST_F(QzSessionTest, LoadedProgramsReachTheControllerAndComeBackByteForByte) {
    ASSERT_EQ(load(dir / "in.pg", "/Q"), 0) << last_error(handle);
    ASSERT_TRUE(sim.program("main").has_value());
    ASSERT_TRUE(sim.program("pick").has_value());
    EXPECT_EQ(
        sim.program("pick")->lines,
        (std::vector<std::string>{".PROGRAM pick()", "    LMOVE feeder", "    CLOSEI", ".END"}));
    // Every report carries the file's size as its total.
    std::vector<int32_t> load_totals = totals(handle);
    // At least two reports are required; otherwise the comparison below would also pass on an
    // empty list.
    ASSERT_GT(load_totals.size(), 1u);
    EXPECT_EQ(load_totals, std::vector<int32_t>(load_totals.size(), int32_t(kPrograms.size())));
    // The library's load takes no qualifier, so none reaches the controller.
    EXPECT_EQ(dapi.calls("qorapi_LoadEx"),
              std::vector<std::string>{"qorapi_LoadEx arm=0 file=\"" + (dir / "in.pg").string() +
                                       "\" progress=set context=set"});
    EXPECT_EQ(sim.received(0).find("/Q"), std::string::npos);

    // Drops the load's reports, so that the totals read next come from the save alone.
    progress.clear();
    ASSERT_EQ(save(dir / "out.pg"), 0) << last_error(handle);
    EXPECT_EQ(read_file(dir / "out.pg"), kPrograms);
    std::vector<int32_t> save_totals = totals(handle);
    ASSERT_GT(save_totals.size(), 1u);
    EXPECT_EQ(save_totals, std::vector<int32_t>(save_totals.size(), -1));
}

TEST_F(QzSessionTest, AFileThatCannotBeOpenedStillGoesToTheLibrary) {
    const fs::path missing = dir / "missing.pg";
    EXPECT_EQ(load(missing), -1);
    EXPECT_EQ(last_error(handle), text("LumoLoad", "It failed in Open of the file. "));
    // The host's failure to open the file does not end the load; the library is called once and
    // its own result makes the text.
    ASSERT_EQ(dapi.calls("qorapi_LoadEx").size(), 1u);
    std::vector<int32_t> seen = totals(handle);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen, std::vector<int32_t>(seen.size(), -1));
    EXPECT_TRUE(sim.programs().empty());
}

TEST_F(QzSessionTest, TheSelectionReachesTheLibraryAsGivenOrAsNull) {
    // An empty selection reaches the library as null. In the last row the two arguments come in
    // the wrong order: "/Q" given as programs and "main" as qualifier arrive exchanged.
    const struct {
        const char* programs;
        const char* qualifier;
        const char* traced;
    } cases[] = {
        {nullptr, nullptr, "programs=(null) qualifier=(null)"},
        {"", nullptr, "programs=(null) qualifier=(null)"},
        {"", "/Q", "programs=(null) qualifier=\"/Q\""},
        {"main pick", nullptr, "programs=\"main pick\" qualifier=(null)"},
        {"/Q", "main", "programs=\"main\" qualifier=\"/Q\""},
    };
    dapi.set("DAPI_RESULT", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traced);
        EXPECT_EQ(save(dir / "out.pg", c.programs, c.qualifier), 0) << last_error(handle);
        std::vector<std::string> calls = dapi.calls("qorapi_SaveEx");
        ASSERT_FALSE(calls.empty());
        // The trace grows with each row, so only its last entry belongs to this one.
        EXPECT_EQ(calls.back(), "qorapi_SaveEx arm=0 file=\"" + (dir / "out.pg").string() + "\" " +
                                    c.traced + " progress=set context=set");
    }
}

TEST_F(QzSessionTest, LibraryResultsBecomeTheTransferTexts) {
    // Negative results fail, while 3 succeeds like 0. -1, -2 and -3 have texts of their own; the
    // other negative values here, -4100 and -7, share the fatal-error text.
    const struct {
        int result;
        const char* load_text;  // null: success
        const char* save_text;
    } cases[] = {
        {-1, "Timeout error occurred.  Please restart the application. ",
         "Timeout error occurred.  Please restart the application. "},
        {-2, "It failed in the transmission of the <load> command.",
         "It failed in the transmission of the <save> command."},
        {-3, "It failed in Open of the file. ", "It failed in Open of the file. "},
        {-4100, "Fatal error occurred.  Please restart the application. ",
         "Fatal error occurred.  Please restart the application. "},
        {-7, "Fatal error occurred.  Please restart the application. ",
         "Fatal error occurred.  Please restart the application. "},
        {3, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        dapi.set("DAPI_RESULT", c.result);
        EXPECT_EQ(load(dir / "in.pg"), c.load_text != nullptr ? -1 : 0);
        if (c.load_text != nullptr) {
            EXPECT_EQ(last_error(handle), text("LumoLoad", c.load_text));
        }
        EXPECT_EQ(save(dir / "out.pg"), c.save_text != nullptr ? -1 : 0);
        if (c.save_text != nullptr) {
            EXPECT_EQ(last_error(handle), text("LumoSave", c.save_text));
        }
    }
    // With DAPI_RESULT set the library only returns the number: even the load that succeeded with
    // 3 stored no program.
    EXPECT_TRUE(sim.programs().empty());
}

TEST_F(QzSessionTest, TwoSessionsLoadAtOnce) {
    void* other = nullptr;
    ASSERT_EQ(LumoConnect("7QZ", &other), 0) << last_error();
    const std::string alpha = ".PROGRAM alpha()\r\n    TYPE 1\r\n.END\r\n";
    const std::string beta = ".PROGRAM beta()\r\n    TYPE 2\r\n.END\r\n";
    write_file(dir / "a.pg", alpha);
    write_file(dir / "b.pg", beta);
    int32_t results[2] = {-100, -100};
    {
        // Both threads are joined by their destructors at the end of this block, so the results
        // are read only after both loads returned.
        std::jthread first([&] {
            results[0] = LumoLoad(handle, (dir / "a.pg").string().c_str(), nullptr, 5000, nullptr,
                                  on_progress);
        });
        std::jthread second([&] {
            results[1] = LumoLoad(other, (dir / "b.pg").string().c_str(), nullptr, 5000, nullptr,
                                  on_progress);
        });
    }
    EXPECT_EQ(results[0], 0) << last_error(handle);
    EXPECT_EQ(results[1], 0) << last_error(other);
    EXPECT_TRUE(sim.program("alpha").has_value());
    EXPECT_TRUE(sim.program("beta").has_value());
    // Each session heard only of its own file.
    EXPECT_FALSE(totals(handle).empty());
    // alpha is 36 bytes and beta 35, so a report delivered to the wrong session shows up as a
    // wrong total.
    for (int32_t total : totals(handle)) EXPECT_EQ(total, int32_t(alpha.size()));
    EXPECT_FALSE(totals(other).empty());
    for (int32_t total : totals(other)) EXPECT_EQ(total, int32_t(beta.size()));
    EXPECT_EQ(LumoDisconnect(other), 0);
}

// A library that breaks its own rules must not break the host.
TEST_F(QzSessionTest, AProgressReportAfterTheLoadReturnedIsIgnored) {
    dapi.set("DAPI_MISBEHAVE", "late_progress");
    dapi.set("DAPI_RESULT", 0);
    ASSERT_EQ(load(dir / "in.pg"), 0) << last_error(handle);
    const std::size_t reports = totals(handle).size();
    // The library makes its late report at the next session's connect.
    void* other = nullptr;
    ASSERT_EQ(LumoConnect("7QZ", &other), 0) << last_error();
    // Proves that the late report was really made; without it the checks below could pass for
    // nothing.
    ASSERT_EQ(dapi.calls("late").size(), 1u);
    EXPECT_EQ(totals(handle).size(), reports);
    // Taken only after the last totals() call, which locks the same mutex. All sessions are
    // searched, since a late report could land under another handle.
    std::lock_guard<std::mutex> lock(progress_lock);
    for (const auto& [session, seen] : progress)
        for (const auto& [done, total] : seen) EXPECT_NE(done, 777);
    EXPECT_EQ(LumoDisconnect(other), 0);
}

TEST_F(QzSessionTest, ALibraryThatWritesALongNameConnects) {
    // Set after the fixture's connect, so only the second session meets the long name; the two
    // name calls counted below are one from each.
    dapi.set("DAPI_MISBEHAVE", "long_name");
    void* other = nullptr;
    ASSERT_EQ(LumoConnect("7QZ", &other), 0) << last_error();
    EXPECT_EQ(dapi.calls("amapi_GetName").size(), 2u);
    EXPECT_EQ(LumoDisconnect(other), 0);
}

TEST_F(QzSessionTest, AnExceptionOutOfTheLibraryIsAFatalError) {
#ifdef _WIN32
    // Each module of the cross build carries its own unwinder: a C++
    // exception cannot leave our library's DLL at all.
    GTEST_SKIP() << "exceptions do not cross modules in this build";
#endif
    dapi.set("DAPI_MISBEHAVE", "throw");
    void* other = nullptr;
    ASSERT_EQ(LumoConnect("7QZ", &other), 0) << last_error();  // the name is not used
    const char* kFatal = "Fatal error occurred.  Please restart the application. ";
    EXPECT_EQ(load(dir / "in.pg"), -1);
    // The exception is stopped inside the call: the host gets -1 and the same text as for an
    // unknown negative result.
    EXPECT_EQ(last_error(handle), text("LumoLoad", kFatal));
    EXPECT_EQ(save(dir / "out.pg"), -1);
    EXPECT_EQ(last_error(handle), text("LumoSave", kFatal));
    EXPECT_EQ(LumoDisconnect(other), 0);
}

}  // namespace

// Error texts, bounded copies and the version, through the C interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/export_helpers.h"

namespace {

using lumo_test::last_error;
using lumo_test::not_found;

// A property of a freshly loaded library, so it is checked in a process of
// its own: earlier tests of this program leave their failures behind.
TEST(QueryExportsTest, TheLastErrorIsEmptyAfterLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, not a fork
    // The block runs in a child process, where no earlier call has failed; exit code 0 is the
    // pass. The junk prefill makes sure that the call itself writes the terminator.
    EXPECT_EXIT(
        {
            char buf[16] = "junk";
            const bool empty = LumoGetLastError(nullptr, buf, sizeof buf) == 0 && buf[0] == '\0';
            std::exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(QueryExportsTest, GetLastErrorCopiesAtMostSizeMinusOneBytes) {
    // Disconnecting a null handle fails and leaves a known text of 51 characters under the null
    // handle, long enough to be cut and short enough for buf.
    LumoDisconnect(nullptr);
    const std::string text = last_error();
    ASSERT_EQ(text, "LumoDisconnect() handle [0x00000000] was not found.");
    char buf[64];
    std::memset(buf, 'z', sizeof buf);
    // Size 10 leaves room for nine characters and the terminator: "LumoDisco" and a NUL in buf[9].
    // The 'z' in buf[10] would be gone if the copy ran past the size.
    EXPECT_EQ(LumoGetLastError(nullptr, buf, 10), 0);
    EXPECT_EQ(std::string(buf), text.substr(0, 9));
    EXPECT_EQ(buf[10], 'z');
    EXPECT_EQ(LumoGetLastError(nullptr, buf, static_cast<int32_t>(text.size() + 1)), 0);
    EXPECT_EQ(std::string(buf), text);

    std::memset(buf, 'z', sizeof buf);
    // Without a usable buffer the call still returns 0 and writes nothing; the fresh fill with 'z'
    // makes a stray write visible.
    EXPECT_EQ(LumoGetLastError(nullptr, buf, 0), 0);
    EXPECT_EQ(LumoGetLastError(nullptr, buf, -5), 0);
    EXPECT_EQ(LumoGetLastError(nullptr, nullptr, 64), 0);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(LumoGetLastError(nullptr, buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(last_error(), text);  // reading does not clear
}

TEST(QueryExportsTest, ASessionThatNeverFailedHasAnEmptyText) {
    // Puts a failure under the null handle first, so that the empty text below shows that a new
    // session does not inherit it.
    LumoDisconnect(nullptr);
    ASSERT_NE(last_error(), "");
    void* handle = nullptr;
    ASSERT_EQ(LumoConnect(nullptr, &handle), 0);
    EXPECT_EQ(last_error(handle), "");
    LumoDisconnect(handle);
}

TEST(QueryExportsTest, CommandTimeOutOnASessionWithoutController) {
    void* handle = nullptr;
    ASSERT_EQ(LumoConnect(nullptr, &handle), 0);
    char result[32];
    std::memset(result, 'z', sizeof result);
    // The session was connected without a controller, so nothing can answer and the 300 given as
    // timeout runs out.
    EXPECT_EQ(LumoCommand(handle, "type 1", result, sizeof result, 300), -1);
    EXPECT_EQ(result[0], '\0');
    EXPECT_EQ(result[31], '\0');  // zero-filled
    EXPECT_EQ(last_error(handle), "LumoCommand() command timeout.");
    EXPECT_EQ(LumoCommand(handle, "type 1", nullptr, 10, 300), 0);  // nobody reads it: 0
    EXPECT_EQ(LumoCommand(handle, "type 1", result, -1, 300), 0);   // negative size: no buffer

    EXPECT_EQ(LumoCommandWithCallback(handle, "type 1", 300, nullptr), 0);
    LumoDisconnect(handle);
}

TEST(QueryExportsTest, EveryHandleExportReportsAnUnknownHandle) {
    void* other = nullptr;
    ASSERT_EQ(LumoConnect(nullptr, &other), 0);
    void* bogus = reinterpret_cast<void*>(0xdeadbeef);
    char buf[64];
    // The calls run while the array is initialised, in the order of the rows, so all of them are
    // over before the loop starts. That order decides which text is left: the last row's.
    struct Case {
        const char* name;
        int32_t result;
    } cases[] = {
        {"LumoCommand", LumoCommand(bogus, "x", buf, sizeof buf, 0)},
        {"LumoCommandWithCallback", LumoCommandWithCallback(bogus, "x", 0, nullptr)},
        {"LumoLoad", LumoLoad(bogus, "f", nullptr, 0, nullptr, nullptr)},
        {"LumoSave", LumoSave(bogus, "f", nullptr, nullptr, 0, nullptr, nullptr)},
        {"LumoStartLog", LumoStartLog(bogus, "f")},
        {"LumoStopLog", LumoStopLog(bogus)},
        {"LumoCommand", LumoGetQorError(bogus, buf, sizeof buf, 0)},  // shares LumoCommand's texts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, -1);
    }
    // Each wrote its text in turn; the last one stands.
    EXPECT_EQ(last_error(), not_found("LumoCommand", bogus));
    EXPECT_EQ(LumoStopLog(bogus), -1);
    EXPECT_EQ(last_error(), not_found("LumoStopLog", bogus));
    EXPECT_EQ(LumoLoad(bogus, "f", nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(last_error(), not_found("LumoLoad", bogus));
    EXPECT_EQ(last_error(other), "");  // no session's text was touched
    LumoDisconnect(other);
}

TEST(QueryExportsTest, VersionNeedsAFiftyTwoByteBuffer) {
    char buf[64];
    std::memset(buf, 'z', sizeof buf);
    // The limit is 52 bytes although the version needs only ten with its terminator. A refused
    // call leaves the buffer untouched.
    EXPECT_EQ(LumoVersion(buf, 51), -1);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(LumoVersion(buf, 52), 0);
    EXPECT_STREQ(buf, "1.0.1.107");
    EXPECT_EQ(LumoVersion(nullptr, 52), -1);
}

}  // namespace

// Load, save and log exports on a session without controller: their fixed
// failure texts.
#include <gtest/gtest.h>

#include "support/export_helpers.h"

namespace {

using lumo_test::handle_hex;
using lumo_test::last_error;

// Calls the load, save and log exports on a session opened with a null descriptor, so no simulator
// is needed and the failure texts can be compared whole. The fixture opens the session before each
// test and closes it after; text builds the expected message around the handle's printed form,
// which may differ from run to run.
class TransferExportsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(LumoConnect(nullptr, &handle), 0); }
    void TearDown() override { LumoDisconnect(handle); }
    std::string text(const char* name, const char* reason) {
        return std::string(name) + "() handle [" + handle_hex(handle) + "] " + reason;
    }
    void* handle = nullptr;
};

TEST_F(TransferExportsTest, ALoadWithoutFileFailsToOpen) {
    EXPECT_EQ(LumoLoad(handle, nullptr, nullptr, 1000, nullptr, nullptr), -1);
    EXPECT_EQ(last_error(handle), text("LumoLoad", "It failed in Open of the file. "));
    EXPECT_EQ(LumoLoad(handle, "", "/Q", 1000, nullptr, nullptr), -1);
    EXPECT_EQ(last_error(handle), text("LumoLoad", "It failed in Open of the file. "));
    EXPECT_EQ(LumoSave(handle, "", nullptr, nullptr, 1000, nullptr, nullptr), -1);
    EXPECT_EQ(last_error(handle), text("LumoSave", "It failed in Open of the file. "));
}

TEST_F(TransferExportsTest, ASaveWithoutControllerTimesOut) {
    // A non-empty name gets past the refusal that "" meets above, so the call ends by its 300 ms
    // limit instead.
    EXPECT_EQ(LumoSave(handle, "never-written.pg", "a b", nullptr, 300, nullptr, nullptr), -1);
    EXPECT_EQ(last_error(handle),
              text("LumoSave", "Timeout error occurred.  Please restart the application. "));
}

TEST_F(TransferExportsTest, LogExportsSucceedWhateverTheFile) {
    EXPECT_EQ(LumoStopLog(handle), 0);  // no log running
    EXPECT_EQ(LumoStartLog(handle, "/no/such/folder/x.log"), 0);
    EXPECT_EQ(LumoStartLog(handle, nullptr), 0);
    EXPECT_EQ(LumoStopLog(handle), 0);
    // Even the unusable path and the null name above record no failure for this session.
    EXPECT_EQ(last_error(handle), "");
}

}  // namespace

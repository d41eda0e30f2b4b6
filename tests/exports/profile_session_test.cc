// The answer tables a session takes from rcc.ini: read when it connects, and
// only from a regular file within the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "comm/profile.h"
#include "support/profile_files.h"
#include "support/sim_session.h"

namespace {

namespace fs = std::filesystem;
using lumo_test::last_error;
using lumo_test::ScratchProfileTest;
using lumo_test::write_file;

// Makes every "Are you sure" of a load answer "1" (replace the program); the
// built-in row answers "0" (keep it).
const std::string kReplaceRow = "[LoadMsg]\n1=Are you sure ? (Yes:1, No:0) | 1\n";

class ProfileSessionTest : public ScratchProfileTest {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    void* connect() {
        void* handle = nullptr;
        EXPECT_EQ(LumoConnect(lumo_test::tcp_descriptor(sim).c_str(), &handle), 0) << last_error();
        return handle;
    }
    // Loads a program "name" whose body is one line; the controller asks
    // before it replaces one that is there.
    void load(void* handle, const std::string& name, const std::string& body) {
        const fs::path file = scratch.path() / "program.pg";
        write_file(file, ".PROGRAM " + name + "()\r\n    " + body + "\r\n.END\r\n");
        ASSERT_EQ(LumoLoad(handle, file.string().c_str(), nullptr, 10000, nullptr, nullptr), 0)
            << last_error(handle);
    }
    std::string body(const std::string& name) {
        auto program = sim.program(name);
        return program && program->lines.size() == 3 ? program->lines[1] : "<no program>";
    }

    qorsim::Simulator sim;
};

TEST_F(ProfileSessionTest, AnEditedProfileCountsFromTheNextConnect) {
    write_profile(kReplaceRow);
    void* first = connect();
    ASSERT_NE(first, nullptr);
    load(first, "p", "ONE");
    load(first, "p", "TWO");
    EXPECT_EQ(body("p"), "    TWO");

    // The open session keeps the tables it was given.
    write_profile("[Other]\n");
    load(first, "p", "THREE");
    EXPECT_EQ(body("p"), "    THREE");

    // A new session reads the edited file: the built-in row keeps the program.
    void* second = connect();
    ASSERT_NE(second, nullptr);
    load(second, "p", "FOUR");
    EXPECT_EQ(body("p"), "    THREE");

    write_profile(kReplaceRow);
    void* third = connect();
    ASSERT_NE(third, nullptr);
    load(third, "p", "FIVE");
    EXPECT_EQ(body("p"), "    FIVE");
    for (void* handle : {first, second, third}) EXPECT_EQ(LumoDisconnect(handle), 0);
}

// Connects while rcc.ini is something a reader could wait on for ever; a
// connect that does wait is released by a writer after a generous bound, so
// that the test fails instead of hanging.
void* connect_without_waiting_on(const std::string& descriptor, const fs::path& profile) {
    void* handle = nullptr;
    auto pending =
        std::async(std::launch::async, [&] { return LumoConnect(descriptor.c_str(), &handle); });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "LumoConnect waits on " << profile;
        std::ofstream writer(profile);
    }
    EXPECT_EQ(pending.get(), 0) << last_error();
    return handle;
}

TEST_F(ProfileSessionTest, AProfileThatIsNoSmallRegularFileCountsAsMissing) {
    const fs::path profile = scratch.path() / "rcc.ini";
    // The row that would replace the program stands first, so that any part
    // of the file read would show. The padding is long lines: every look-up
    // scans the section's lines, and a million blank ones would make the
    // connect of the last case take seconds under ThreadSanitizer.
    std::string padding((1 << 20) - kReplaceRow.size(), '#');
    for (std::size_t at = 1023; at < padding.size(); at += 1024) padding[at] = '\n';
    struct Case {
        const char* what;
        std::function<void()> make;
        bool replaces;
    };
    const Case cases[] = {
        {"a file one byte over the bound",
         [&] { write_file(profile, kReplaceRow + padding + "\n"); }, false},
        {"a folder", [&] { fs::create_directory(profile); }, false},
#ifndef _WIN32
        {"a FIFO",
         [&] { ASSERT_EQ(std::system(("mkfifo '" + profile.string() + "'").c_str()), 0); }, false},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", profile); }, false},
#endif
        // The bound itself is still read.
        {"a file of exactly the bound", [&] { write_file(profile, kReplaceRow + padding); }, true},
    };
    ASSERT_EQ(Zocc::profile_file_limit, std::size_t{1} << 20);
    int n = 0;
    for (const Case& c : cases) {
        fs::remove_all(profile);
        c.make();
        void* handle = connect_without_waiting_on(lumo_test::tcp_descriptor(sim), profile);
        ASSERT_NE(handle, nullptr) << c.what;
        const std::string name = "p" + std::to_string(++n);
        load(handle, name, "OLD");
        load(handle, name, "NEW");
        EXPECT_EQ(body(name), c.replaces ? "    NEW" : "    OLD") << c.what;
        EXPECT_EQ(LumoDisconnect(handle), 0);
    }
}

}  // namespace

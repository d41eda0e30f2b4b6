// Reading a small regular file whole, and refusing every other kind of file.
#include "port/regular_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The bound is inclusive: a file of exactly 1000 bytes is read, one of 1001 is refused.
constexpr std::size_t kLimit = 1000;

// Binary mode keeps CR LF, NUL and 0x1A as given on systems that translate text files, and
// truncation lets a loop reuse one path. A failed ASSERT in here returns only from this helper;
// the calling test runs on.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

TEST(ReadRegularFile, ReadsAFileWithinTheBoundByteForByte) {
    lumo_test::ScratchDir scratch;
    const fs::path path = scratch.path() / "f";
    const std::string binary("a\0b\r\n\x1a\xff", 7);
    for (const std::string& bytes : {std::string(), binary, std::string(kLimit, 'x')}) {
        write_bytes(path, bytes);
        // Starting from old text shows that a read replaces the string. With an empty string here,
        // a call that left it untouched would still pass for the empty file.
        std::string text = "stale";
        EXPECT_TRUE(port::read_regular_file(path.string(), kLimit, &text)) << bytes.size();
        EXPECT_EQ(text, bytes);
    }
}

TEST(ReadRegularFile, EveryOtherKindOfFileIsRefusedWhole) {
    lumo_test::ScratchDir scratch;
    const fs::path path = scratch.path() / "f";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"missing", [] {}},
        {"one byte over the bound", [&] { write_bytes(path, std::string(kLimit + 1, 'x')); }},
        {"a folder", [&] { fs::create_directory(path); }},
#ifndef _WIN32
        {"a link to a folder", [&] { fs::create_directory_symlink(scratch.path(), path); }},
        // Neither waits: a FIFO without a writer, a device without an end.
        {"a FIFO", [&] { ASSERT_EQ(std::system(("mkfifo '" + path.string() + "'").c_str()), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
        {"/dev/null", [&] { fs::create_symlink("/dev/null", path); }},
#endif
    };
    for (const Case& c : cases) {
        // Removes a link itself, not what it points to, so the scratch folder and the devices
        // outlive the cases that link to them.
        fs::remove_all(path);
        c.make();
        std::string text = "stale";
        EXPECT_FALSE(port::read_regular_file(path.string(), kLimit, &text)) << c.what;
        EXPECT_EQ(text, "") << c.what;
    }
}

TEST(ReadRegularFile, ALinkToARegularFileIsReadThroughIt) {
    lumo_test::ScratchDir scratch;
    write_bytes(scratch.path() / "target", "[S]\nk=v\n");
    std::error_code no_links;
    // A system that refuses to make links reports it in the error code, and the test is skipped;
    // the overload without one would throw.
    fs::create_symlink(scratch.path() / "target", scratch.path() / "link", no_links);
    if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
    std::string text;
    EXPECT_TRUE(port::read_regular_file((scratch.path() / "link").string(), kLimit, &text));
    EXPECT_EQ(text, "[S]\nk=v\n");
}

}  // namespace

// The host file of a load as the dialogues read it: read ahead at its open,
// served block by block from memory, read anew at every open.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "comm/transfer_file.h"
#include "support/scratch_dir.h"

namespace {

constexpr std::size_t kBlock = 2910;

// Bytes that differ from block to block, so that a block served twice or
// skipped shows.
std::string numbered_bytes(std::size_t size) {
    std::string bytes(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('!' + (i * 7 + i / 4093) % 90);
    return bytes;
}

class TransferFileTest : public ::testing::Test {
  protected:
    std::string write(const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    // Reads the open file to its end as 'C' requests do, counting the disk
    // work the reads announce.
    std::string read_to_end(int* disk_work) {
        std::string got;
        int before = touches;
        for (;;) {
            char block[kBlock];
            std::size_t n = 0;
            EXPECT_EQ(file.read(block, sizeof block, &n), 0);
            if (n == 0) break;
            got.append(block, n);
            EXPECT_EQ(file.position(), static_cast<std::int32_t>(got.size()));
        }
        *disk_work = touches - before;
        return got;
    }

    lumo_test::ScratchDir scratch;
    const std::string path = (scratch.path() / "a.pg").string();
    int touches = 0;
    Zocc::TransferFile file{[this] { ++touches; }};
};

TEST_F(TransferFileTest, BlocksComeFromWhatTheOpenReadAhead) {
    // Up to a few MiB the open reads the file whole; beyond, the reads go to
    // the disk once per few MiB.
    struct Case {
        std::size_t size;
        int most_disk_work;
    } cases[] = {{0, 0}, {5000, 0}, {1 << 20, 0}, {4 << 20, 0}, {9 * (1 << 20) + 17, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = numbered_bytes(c.size);
        file.begin(write(content), false);
        std::int32_t size = -1;
        touches = 0;
        ASSERT_EQ(file.open_for_read(&size), 0);
        EXPECT_GE(touches, 1);
        EXPECT_EQ(size, static_cast<std::int32_t>(c.size));
        int disk_work = 0;
        EXPECT_EQ(read_to_end(&disk_work), content);
        EXPECT_LE(disk_work, c.most_disk_work);
        // The end stays the end.
        char block[kBlock];
        std::size_t n = 1;
        EXPECT_EQ(file.read(block, sizeof block, &n), 0);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(file.close(), 0);
    }
}

TEST_F(TransferFileTest, EveryOpenReadsTheFileAnewFromItsStart) {
    file.begin(write("first text"), false);
    std::int32_t size = 0;
    ASSERT_EQ(file.open_for_read(&size), 0);
    char block[kBlock];
    std::size_t n = 0;
    ASSERT_EQ(file.read(block, 5, &n), 0);
    EXPECT_EQ(std::string(block, n), "first");
    EXPECT_EQ(file.close(), 0);

    write("the second, longer text");
    ASSERT_EQ(file.open_for_read(&size), 0);
    EXPECT_EQ(size, 23);
    EXPECT_EQ(file.position(), 0);
    int disk_work = 0;
    EXPECT_EQ(read_to_end(&disk_work), "the second, longer text");
    // Closed, nothing is served.
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.read(block, sizeof block, &n), -3);
}

}  // namespace

// The module's own file version, as its version resource states it.
#include "port/file_version.h"

#include <gtest/gtest.h>

#include "lumo_version.h"

namespace {

TEST(FileVersionTest, ReadsTheVersionOfTheBuild) {
    port::FileVersion v;
    ASSERT_TRUE(port::module_file_version(&v));
    EXPECT_EQ(v.ms >> 16, 1u);
    EXPECT_EQ(v.ms & 0xFFFF, 0u);
    EXPECT_EQ(v.ls >> 16, 1u);
    EXPECT_EQ(v.ls & 0xFFFF, 107u);
    EXPECT_EQ(v.ms, static_cast<std::uint32_t>(LUMO_VERSION_MAJOR << 16 | LUMO_VERSION_MINOR));
    EXPECT_EQ(v.ls, static_cast<std::uint32_t>(LUMO_VERSION_PATCH << 16 | LUMO_VERSION_BUILD));
    // The size of the fixed information block: LumoVersion's buffer minimum.
    EXPECT_EQ(v.fixed_block_size, 52u);
}

}  // namespace

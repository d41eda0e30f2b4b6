// File names of the running program and of the module holding the library.
#include "port/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(PathsTest, ExecutablePathNamesThisProgram) {
    std::string exe = port::executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::path(exe).is_absolute()) << exe;
    EXPECT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
    std::size_t sep = exe.rfind(port::path_separator());
    ASSERT_NE(sep, std::string::npos) << exe;
    std::string name = exe.substr(sep + 1);
    EXPECT_TRUE(name == "port_tests" || name == "port_tests.exe") << name;
}

TEST(PathsTest, ModulePathIsTheFileHoldingTheLibrary) {
    // The platform layer is linked into this program itself.
    EXPECT_TRUE(std::filesystem::equivalent(port::module_path(), port::executable_path()));
}

}  // namespace

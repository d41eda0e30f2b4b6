// Scratch folders for tests that put an rcc.ini where the profile reader looks,
// so that no profile file is ever left in the build tree.
#pragma once

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace lumo_test {

// Makes a folder the current directory and returns to the previous one.
class InDirectory {
  public:
    explicit InDirectory(const std::filesystem::path& dir)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(previous_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A test whose current directory is an empty scratch folder, where it may
// write the rcc.ini the reader finds first.
class ScratchProfileTest : public ::testing::Test {
  protected:
    void write_profile(std::string_view bytes) { write_file(scratch.path() / "rcc.ini", bytes); }

    ScratchDir scratch;
    InDirectory in_scratch{scratch.path()};
};

}  // namespace lumo_test

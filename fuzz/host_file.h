// The host file of a transfer target: one small program in a folder of this
// process's own, written anew for every input, so that a target can see
// whether a load changed it or a save left a temporary file beside it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "fuzz/check.h"

namespace lumo_fuzz {

class HostFile {
  public:
    static constexpr const char* kProgram = ".PROGRAM main()\r\n  TYPE 1\r\n.END\r\n";

    explicit HostFile(const std::string& folder_prefix) {
        const auto dir = std::filesystem::temp_directory_path() /
                         (folder_prefix + std::to_string(std::random_device()()));
        std::filesystem::create_directories(dir);
        path_ = (dir / "host.pg").string();
    }

    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    // The folder goes with the process's static objects.
    ~HostFile() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ignored);
    }

    const std::string& path() const { return path_; }

    void reset() const { write(kProgram); }

    void write(const std::string& content) const {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        check(f != nullptr);
        check(std::fwrite(content.data(), 1, content.size(), f) == content.size());
        check(std::fclose(f) == 0);
    }

    // The file's bytes; a file that is not there reads as "\0missing".
    std::string content() const {
        std::string text;
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        if (f == nullptr) return std::string("\0missing", 8);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
        return text;
    }

    bool unchanged() const { return content() == kProgram; }

    // Whether the folder holds the host file and nothing else.
    bool alone() const {
        std::size_t entries = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path())) {
            (void)entry;
            ++entries;
        }
        return entries == 1;
    }

  private:
    std::string path_;
};

}  // namespace lumo_fuzz

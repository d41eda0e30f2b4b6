/*
 * Tries out on the host what a run needs from its files and folders, and words the first obstacle
 * as one line. Each check performs an operation close to the real one: reading the file through,
 * creating a file, opening for append or opening a folder. A result describes the moment of the
 * call only. The save check briefly creates a file, and the log check can leave a new empty log
 * behind.
 */
#include "tools/lumo/file_checks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace lumo_tool {

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// errno holds the reason of the latest failure, so call this before anything else can overwrite
// it.
std::string system_reason() {
    return std::strerror(errno);
}

// The folder a new file at path goes into.
fs::path folder_of(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    // A plain "part.pg" has no parent, and its folder is the current one.
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::string check_load_file(const std::string& path) {
    const std::string what = "cannot load " + quoted(path) + ": ";
    if (path.empty()) return "cannot load a file without a name";
    std::error_code ec;
    // Asked first because on Linux a folder can be opened for reading and fails only at the read.
    // With ec nothing is thrown, and a missing file goes on to fopen, which supplies the reason.
    if (fs::is_directory(path, ec)) return what + "it is a folder";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return what + system_reason();
    char block[8192];
    long long offset = 0;
    std::string problem;
    for (;;) {
        size_t got = std::fread(block, 1, sizeof block, file);
        if (const void* nul = std::memchr(block, '\0', got)) {
            // A NUL at index 10 of the second block is reported at 8192 + 10 = 8202.
            long long at = offset + (static_cast<const char*>(nul) - block);
            problem = what + "it holds a NUL byte at offset " + std::to_string(at) +
                      " (a program file is text)";
            break;
        }
        offset += static_cast<long long>(got);
        // A short block means the end of the file or a read error, and ferror tells which. A file
        // of exactly 8192 bytes takes one more, empty read.
        if (got < sizeof block) {
            if (std::ferror(file)) problem = what + system_reason();
            break;
        }
    }
    std::fclose(file);
    return problem;
}

std::string check_save_target(const std::string& path) {
    const std::string what = "cannot save into " + quoted(path) + ": ";
    if (path.empty()) return "cannot save into a file without a name";
    std::error_code ec;
    if (fs::is_directory(path, ec)) return what + "it is a folder";
    fs::path folder = folder_of(path);
    if (!fs::exists(folder, ec))
        return what + "the folder " + quoted(folder.string()) + " does not exist";
    if (!fs::is_directory(folder, ec)) return what + quoted(folder.string()) + " is not a folder";
    // The save writes a new file beside the target and puts it in the
    // target's place: try exactly that kind of file.
    std::random_device random;
    // The random number keeps runs that check the same folder at once from meeting on one name.
    fs::path probe = folder / (".lumo-check-" + std::to_string(random()));
    // The "x" makes fopen fail if the name exists, so the probe cannot empty a file that is
    // already there.
    std::FILE* file = std::fopen(probe.string().c_str(), "wbx");
    if (file == nullptr)
        return what + "the folder " + quoted(folder.string()) +
               " takes no new file: " + system_reason();
    std::fclose(file);
    fs::remove(probe, ec);
    return std::string();
}

std::string check_log_file(const std::string& path) {
    const std::string what = "cannot open the log " + quoted(path) + ": ";
    std::error_code ec;
    if (fs::is_directory(path, ec)) return what + "it is a folder";
    // Append mode keeps what an existing log holds and creates a missing one.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return what + system_reason();
    std::fclose(file);
    return std::string();
}

std::string check_program_folder(const std::string& path) {
    const std::string what = "cannot fill the simulator from " + quoted(path) + ": ";
    std::error_code ec;
    // Opening the iterator shows in one step whether the folder exists, is a folder and can be
    // read; its entries are not looked at.
    fs::directory_iterator files(path, ec);
    if (!ec) return std::string();
    if (ec == std::errc::not_a_directory) return what + "it is not a folder";
    return what + ec.message();
}

}  // namespace lumo_tool

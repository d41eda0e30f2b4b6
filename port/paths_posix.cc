/*
 * Asks the kernel for the program's file and the dynamic loader for the library's; a failed lookup
 * gives an empty string.
 */
#include "port/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace port {

namespace {

std::string find_executable_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating NUL, so the count sets the length.
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string executable_path() {
    // A process keeps its program file: looked up once, on first use.
    static const std::string path = find_executable_path();
    return path;
}

std::string module_path() {
    Dl_info info{};
    // This function's own address identifies the module containing it.
    if (dladdr(reinterpret_cast<void*>(&module_path), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    char buf[PATH_MAX];
    // If the name cannot be resolved, the loader's spelling is returned, possibly relative.
    if (realpath(info.dli_fname, buf) == nullptr) return info.dli_fname;
    return buf;
}

char path_separator() {
    return '/';
}

}  // namespace port

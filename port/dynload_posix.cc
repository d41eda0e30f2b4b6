#include "port/dynload.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace port {

namespace {

// The folders the dynamic loader searches after LD_LIBRARY_PATH, in its
// order on a multiarch system.
const char* const kSystemDirs[] = {
#if defined(__x86_64__)
    "/usr/local/lib/x86_64-linux-gnu",
    "/lib/x86_64-linux-gnu",
    "/usr/lib/x86_64-linux-gnu",
    "/usr/local/lib",
    "/lib64",
    "/usr/lib64",
#elif defined(__aarch64__)
    "/usr/local/lib/aarch64-linux-gnu",
    "/lib/aarch64-linux-gnu",
    "/usr/lib/aarch64-linux-gnu",
    "/usr/local/lib",
    "/lib64",
    "/usr/lib64",
#elif defined(__i386__)
    "/usr/local/lib/i386-linux-gnu",
    "/lib/i386-linux-gnu",
    "/usr/lib/i386-linux-gnu",
    "/usr/local/lib",
#else
    "/usr/local/lib",
#endif
    "/lib",
    "/usr/lib",
};

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool found_in(std::string_view dir, const std::string& file, std::string* path) {
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += file;
    if (!is_regular_file(candidate)) return false;
    *path = candidate;
    return true;
}

}  // namespace

bool search_library(const char* base_name, std::string* path) {
    const std::string file = std::string(base_name) + ".so";
    if (const char* list = std::getenv("LD_LIBRARY_PATH")) {
        // Folders separated by ':' or ';'. An empty entry would mean the
        // current folder to the loader; it is skipped, so that a stray
        // separator never makes the working folder a source of libraries.
        std::string_view rest(list);
        while (!rest.empty()) {
            std::size_t end = rest.find_first_of(":;");
            std::string_view dir = rest.substr(0, end);
            if (!dir.empty() && found_in(dir, file, path)) return true;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    for (const char* dir : kSystemDirs) {
        if (found_in(dir, file, path)) return true;
    }
    return false;
}

Module load_library(const char*, const std::string& found_path) {
    return ::dlopen(found_path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* find_symbol(Module module, const char* name) {
    return module != nullptr ? ::dlsym(module, name) : nullptr;
}

const char* library_path_variable() {
    return "LD_LIBRARY_PATH";
}

char library_path_separator() {
    return ':';
}

}  // namespace port

// Our controller library on the loader's path for a test: one of its
// variants (folders under dapi/ beside the test program), its switches
// cleared, and its trace written to a scratch file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "port/dynload.h"
#include "port/environment.h"
#include "port/paths.h"
#include "support/scratch_dir.h"

namespace lumo_test {

// "full", "no_axes" (no amapi_GetAxes), "not_a_library" (a text file by the
// library's name) or "none" (an empty folder).
inline std::filesystem::path dapi_variant_dir(const char* variant) {
    return std::filesystem::path(port::executable_path()).parent_path() / "dapi" / variant;
}

class DapiLibrary {
  public:
    explicit DapiLibrary(const char* variant)
        : saved_path_(port::get_environment(port::library_path_variable())) {
        use_variant(variant);
        for (const char* name : {"DAPI_CONTROLLER", "DAPI_RESULT", "DAPI_PIECES", "DAPI_MISBEHAVE"})
            port::set_environment(name, nullptr);
        port::set_environment("DAPI_TRACE", trace_path().c_str());
    }
    ~DapiLibrary() {
        port::set_environment(port::library_path_variable(),
                              saved_path_ ? saved_path_->c_str() : nullptr);
        for (const char* name :
             {"DAPI_CONTROLLER", "DAPI_RESULT", "DAPI_PIECES", "DAPI_TRACE", "DAPI_MISBEHAVE"})
            port::set_environment(name, nullptr);
    }
    DapiLibrary(const DapiLibrary&) = delete;
    DapiLibrary& operator=(const DapiLibrary&) = delete;

    // Puts the variant's folder first on the loader's path. The system's own
    // folders stay on Windows, where PATH also serves other things.
    void use_variant(const char* variant) {
        std::string path = dapi_variant_dir(variant).string();
        if (port::library_path_variable() == std::string("PATH") && saved_path_)
            path += port::library_path_separator() + *saved_path_;
        port::set_environment(port::library_path_variable(), path.c_str());
    }
    // Sets one of the library's switches (null clears it).
    void set(const char* name, const char* value) { port::set_environment(name, value); }
    void set(const char* name, int value) { set(name, std::to_string(value).c_str()); }

    std::string trace_path() const { return (scratch_.path() / "dapi-trace.txt").string(); }
    // The calls the library saw, one line each, in order.
    std::vector<std::string> trace() const {
        std::vector<std::string> lines;
        std::ifstream in(trace_path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The traced calls of one entry point.
    std::vector<std::string> calls(const std::string& entry_point) const {
        std::vector<std::string> found;
        for (const std::string& line : trace())
            if (line.rfind(entry_point + " ", 0) == 0) found.push_back(line);
        return found;
    }

  private:
    std::optional<std::string> saved_path_;
    ScratchDir scratch_;
};

}  // namespace lumo_test

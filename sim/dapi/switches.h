// The library's settings, read from the environment at every call so that a
// test can change them between calls:
//   DAPI_CONTROLLER  the controller to work on, as a TCP descriptor
//                    ("TCP 127.0.0.1 PORT"); without it loads, saves and
//                    commands fail
//   DAPI_RESULT      every load, save and command returns this code instead
//                    of running (a command after its DAPI_PIECES pieces)
//   DAPI_PIECES      a command gives this many made-up pieces of output
//                    instead of running on the controller
//   DAPI_TRACE       a file to which every call appends one line naming its
//                    arguments
//   DAPI_MISBEHAVE   how the library breaks its own rules:
//                    "late_progress" a load or save reports progress once
//                      more, with its context, at the next amapi_GetName
//                      (after its call has returned);
//                    "long_name" amapi_GetName writes a name of 2000
//                      characters;
//                    "throw" every called entry point throws a C++ exception
//                      that is no std::exception
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dapi {

struct Switches {
    std::optional<std::string> controller;
    std::optional<std::int32_t> result;
    std::optional<std::int32_t> pieces;
    std::optional<std::string> trace;
    std::optional<std::string> misbehave;

    bool misbehaves(const char* how) const { return misbehave && *misbehave == how; }
};

Switches read_switches();

// Appends one line to the trace file, when one is set.
void trace_call(const Switches& switches, const std::string& line);

// A text argument as the trace shows it: quoted, or (null).
std::string traced(const char* text);

}  // namespace dapi

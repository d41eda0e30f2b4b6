// dapi_dll: a controller library with the entry points the host library
// binds, working on a simulated controller (a running qorsim, see
// controller_link.h) and steered for tests by the switches of switches.h.
//
// Built without DAPI_WITHOUT_GET_AXES it exports all ten names; the variant
// with it lacks amapi_GetAxes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "comm/transports/dapi_entry_points.h"
#include "sim/dapi/controller_link.h"
#include "sim/dapi/switches.h"

using Zocc::DapiProgressFn;

namespace {

// A transfer or command that could not reach the controller.
constexpr std::int32_t kNoController = -2;
// How long the library waits for the controller's prompt or a transfer step.
constexpr std::int32_t kControllerTimeout = 10000;
// The response buffer of one command on the controller.
constexpr std::uint32_t kMaxResponse = 1 << 20;

std::string arm_text(std::int32_t arm) {
    return "arm=" + std::to_string(arm);
}

std::string set_or_null(const void* p) {
    return p != nullptr ? "set" : "(null)";
}

// The output of the command that qorapi_ExecMon is handing out on this
// thread, and what the call after its last piece returns.
struct PendingOutput {
    std::string command;
    std::deque<std::string> pieces;
    std::int32_t final_result = 0;
    bool active = false;
};
thread_local PendingOutput pending;

// Runs the command (or makes up its pieces) and queues its output.
void start_output(const dapi::Switches& switches, const char* command) {
    pending = PendingOutput{command, {}, switches.result.value_or(0), true};
    if (switches.pieces) {
        for (std::int32_t i = 1; i <= *switches.pieces; ++i)
            pending.pieces.push_back(std::string(command) + ": piece " + std::to_string(i) +
                                     " of " + std::to_string(*switches.pieces) + "\n");
        return;
    }
    if (switches.result) return;
    if (!switches.controller) {
        pending.final_result = -1;
        return;
    }
    dapi::ControllerLink link(*switches.controller);
    std::vector<char> response(kMaxResponse);
    std::int32_t rc = link.command(command, response.data(), kMaxResponse, kControllerTimeout);
    if (rc < 0) pending.final_result = -1;
    if (response[0] != '\0') pending.pieces.push_back(response.data());
}

// Hands out the next piece of at most capacity characters; the result counts
// the calls still to come, 0 after the last piece.
std::int32_t next_piece(char* piece, std::int32_t capacity) {
    if (pending.pieces.empty()) {
        pending.active = false;
        return pending.final_result;
    }
    std::string& front = pending.pieces.front();
    std::size_t n = std::min<std::size_t>(front.size(), static_cast<std::size_t>(capacity));
    std::memcpy(piece, front.data(), n);
    piece[n] = '\0';
    if (n < front.size()) {
        front.erase(0, n);
    } else {
        pending.pieces.pop_front();
    }
    std::int32_t to_come = static_cast<std::int32_t>(pending.pieces.size());
    // The remaining text of a long piece needs calls of its own.
    for (const std::string& p : pending.pieces) {
        if (!p.empty())
            to_come +=
                static_cast<std::int32_t>((p.size() - 1) / static_cast<std::size_t>(capacity));
    }
    if (pending.final_result != 0) ++to_come;
    if (to_come == 0) pending.active = false;
    return to_come;
}

// The report a misbehaving load or save still owes after it has returned.
struct LateReport {
    DapiProgressFn progress = nullptr;
    void* context = nullptr;
};
LateReport late_report;

// What a library that throws throws: no std::exception.
struct Thrown {
    int code;
};

void throw_if_asked(const dapi::Switches& switches) {
    if (switches.misbehaves("throw")) throw Thrown{42};
}

// One load or save: a first progress report, then the controller's transfer
// (or the chosen result).
template <typename Transfer>
std::int32_t run_transfer(const dapi::Switches& switches, const char* file, DapiProgressFn progress,
                          void* context, Transfer transfer) {
    throw_if_asked(switches);
    if (switches.misbehaves("late_progress")) late_report = LateReport{progress, context};
    if (progress != nullptr) progress(context, 0, file);
    if (switches.result) return *switches.result;
    if (!switches.controller) return kNoController;
    try {
        dapi::ControllerLink link(*switches.controller);
        link.set_transfer_timeout(kControllerTimeout);
        link.report_progress_to(progress, context, file);
        return transfer(link);
    } catch (...) {
        return kNoController;
    }
}

}  // namespace

extern "C" {

std::int32_t DAPI_CALL qorapi_LoadEx(std::int32_t arm, const char* file, DapiProgressFn progress,
                                     void* context) {
    dapi::Switches switches = dapi::read_switches();
    dapi::trace_call(switches, "qorapi_LoadEx " + arm_text(arm) + " file=" + dapi::traced(file) +
                                   " progress=" + set_or_null(reinterpret_cast<void*>(progress)) +
                                   " context=" + set_or_null(context));
    return run_transfer(switches, file, progress, context,
                        [&](dapi::ControllerLink& link) { return link.load(file, nullptr); });
}

std::int32_t DAPI_CALL qorapi_SaveEx(std::int32_t arm, const char* file, const char* programs,
                                     const char* qualifier, DapiProgressFn progress,
                                     void* context) {
    dapi::Switches switches = dapi::read_switches();
    dapi::trace_call(switches, "qorapi_SaveEx " + arm_text(arm) + " file=" + dapi::traced(file) +
                                   " programs=" + dapi::traced(programs) +
                                   " qualifier=" + dapi::traced(qualifier) +
                                   " progress=" + set_or_null(reinterpret_cast<void*>(progress)) +
                                   " context=" + set_or_null(context));
    return run_transfer(switches, file, progress, context, [&](dapi::ControllerLink& link) {
        return link.save(file, programs, qualifier);
    });
}

std::int32_t DAPI_CALL qorapi_ExecMon(std::int32_t arm, const char* command, char* piece,
                                      std::int32_t capacity) {
    dapi::Switches switches = dapi::read_switches();
    dapi::trace_call(switches,
                     "qorapi_ExecMon " + arm_text(arm) + " command=" + dapi::traced(command) +
                         " piece=" + dapi::traced(piece) + " capacity=" + std::to_string(capacity));
    if (command == nullptr || piece == nullptr || capacity <= 0) return -1;
    throw_if_asked(switches);
    try {
        if (!pending.active || pending.command != command) start_output(switches, command);
        return next_piece(piece, capacity);
    } catch (...) {
        pending.active = false;
        piece[0] = '\0';
        return -1;
    }
}

std::int32_t DAPI_CALL amapi_GetName(std::int32_t arm, char* name) {
    dapi::Switches switches = dapi::read_switches();
    dapi::trace_call(switches, "amapi_GetName " + arm_text(arm) + " name=" + dapi::traced(name));
    if (late_report.progress != nullptr) {
        LateReport late = std::exchange(late_report, LateReport{});
        late.progress(late.context, 777, "late");
        dapi::trace_call(switches, "late progress reported");
    }
    throw_if_asked(switches);
    if (name == nullptr) return 0;
    if (switches.misbehaves("long_name")) {
        std::memset(name, 'n', 2000);
        name[2000] = '\0';
    } else {
        std::strcpy(name, "qorsim");
    }
    return 0;
}

// Bound by the host library but never called by it; they answer as a
// controller without these functions would.
std::int32_t DAPI_CALL qorapi_Execute(std::int32_t, const char*) {
    return -1;
}
std::int32_t DAPI_CALL qorapi_GetCurMotionData(std::int32_t, void*) {
    return -1;
}
#ifndef DAPI_WITHOUT_GET_AXES
std::int32_t DAPI_CALL amapi_GetAxes(std::int32_t, std::int32_t*) {
    return -1;
}
#endif
std::int32_t DAPI_CALL amapi_PanelError(std::int32_t, char*) {
    return -1;
}
std::int32_t DAPI_CALL amapi_PanelToPC(std::int32_t, std::int32_t) {
    return -1;
}
std::int32_t DAPI_CALL amapi_PanelHw(std::int32_t, void*) {
    return -1;
}

}  // extern "C"

// The host library calls through these types; a signature that drifted from
// them would break the stack on 32-bit Windows.
static_assert(std::is_same_v<decltype(&qorapi_LoadEx), Zocc::DapiLoadExFn>);
static_assert(std::is_same_v<decltype(&qorapi_SaveEx), Zocc::DapiSaveExFn>);
static_assert(std::is_same_v<decltype(&qorapi_ExecMon), Zocc::DapiExecMonFn>);
static_assert(std::is_same_v<decltype(&amapi_GetName), Zocc::DapiGetNameFn>);

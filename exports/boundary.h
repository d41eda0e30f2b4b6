// The rule of the DLL boundary: no exception ever reaches the host. Every
// export runs all its work, the texts it builds included, inside one of these
// frames.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "exports/lumo_app.h"

// The text put before an exception's message: a constant, or a function that
// builds it (called only inside the frame, where running out of memory is
// handled like any other failure).
inline std::string prefix_text(const char* prefix) {
    return prefix;
}
template <typename Prefix>
std::string prefix_text(const Prefix& prefix) {
    return prefix();
}

// Runs body; an exception of any kind becomes report(prefix + its message)
// and the result -1.
template <typename Prefix, typename Report, typename Body>
std::int32_t guarded(const Prefix& prefix, Report report, Body body) noexcept {
    const char* message;
    std::string what;
    try {
        return body();
    } catch (const std::exception& e) {
        try {
            what = e.what();
        } catch (...) {
        }
        message = what.c_str();
    } catch (...) {
        message = "unknown exception";
    }
    try {
        report(prefix_text(prefix) + message);
    } catch (...) {
        // Out of memory for the text itself: the result still says it failed.
    }
    return -1;
}

// The frame of every export that takes a handle. An unknown handle leaves
// "<name>() handle [0x...] was not found." in the library's last error; an
// exception out of body leaves prefix and its message in the session's error.
// The session is held while body runs (CLumoApp::enter).
template <typename Prefix, typename Body>
std::int32_t on_session(const char* name, void* handle, const Prefix& prefix, Body body) noexcept {
    Session* session = nullptr;
    try {
        session = theApp.enter(handle);
        if (session == nullptr) set_last_error(not_found_text(name, handle));
    } catch (...) {
    }
    if (session == nullptr) return -1;
    // Held for the whole call: a session closed meanwhile lives until it ends.
    struct Hold {
        Session* session;
        ~Hold() { theApp.leave(session); }
    } hold{session};
    auto report = [session](const std::string& text) { set_error_text(session->error, text); };
    return guarded(prefix, report, [&]() -> std::int32_t { return body(*session); });
}

// Whether an export may run inside a host function of its own session's
// running call: the log's switches may; a command, a transfer or the error
// query would read the channel under the running call and break it.
enum class FromOwnCallback { kRefused, kAllowed };

// The frame of every export that works the session (its buffers, its host
// functions, its channel): on_session, and the session's call lock for the
// whole call, so that a second call on the handle waits for the first. A
// call refused from a host function of its own session returns -1 at once
// with "<name>() called from a callback of its own session."; one that
// waited while the session closed reports the handle as not found; one whose
// wait would never end (its session's call waits, through host functions,
// for this thread's) returns -1 at once with "<name>() would wait for a call
// that waits for it."; one that
// another thread's close ended returns -1 whatever it had received.
template <typename Prefix, typename Body>
std::int32_t on_session_call(const char* name, void* handle, const Prefix& prefix,
                             FromOwnCallback from_own_callback, Body body) noexcept {
    return on_session(name, handle, prefix, [&](Session& s) -> std::int32_t {
        const CallLock::Taken taken = s.call_lock.take();
        if (taken == CallLock::Taken::kClosed) {
            set_last_error(not_found_text(name, handle));
            return -1;
        }
        if (taken == CallLock::Taken::kCircle) {
            set_error_text(s.error,
                           std::string(name) + "() would wait for a call that waits for it.");
            return -1;
        }
        if (taken == CallLock::Taken::kHeldHere && from_own_callback == FromOwnCallback::kRefused) {
            set_error_text(s.error,
                           std::string(name) + "() called from a callback of its own session.");
            return -1;
        }
        struct Release {
            Session& s;
            bool held;
            ~Release() {
                if (held) s.call_lock.release();
            }
        } release{s, taken == CallLock::Taken::kTaken};
        const std::int32_t rc = body(s);
        // A partial response is no success of a call that another thread's
        // close cut short.
        return s.commu->closed_elsewhere() ? -1 : rc;
    });
}

// Loading and saving programs, and the communication log.
#include <thread>

#include "comm/results.h"
#include "exports/boundary.h"

namespace {

// Shared body of LumoLoad and LumoSave: operation supplies the one step that differs, while save
// only picks the wording of the failure text, so the two arguments must agree.
template <typename Operation>
std::int32_t run_transfer(const char* name, void* handle, std::int32_t timeout,
                          QuestionCallback question_callback, ProgressCallback progress_callback,
                          bool save, Operation operation) noexcept {
    // Built on demand, both for on_session_call and for the failure text below, so their messages
    // start alike: handle 0x1234 in a load gives "LumoLoad() handle [0x00001234] ".
    auto prefix = [name, handle] {
        return std::string(name) + "() handle [" + handle_text(handle) + "] ";
    };
    return on_session_call(
        name, handle, prefix, FromOwnCallback::kRefused, [&](Session& s) -> std::int32_t {
            // The operation receives only the communication object, so the time-out and both
            // callbacks must be stored there before it runs.
            s.commu->set_transfer_timeout(timeout);
            s.commu->question_callback = question_callback;
            s.commu->progress_callback = progress_callback;
            std::this_thread::yield();
            std::int32_t rc = operation(*s.commu);
            // Every result from 0 up becomes 0; a negative one, say -5, becomes -1 and survives
            // only as text in the session's error buffer, cut to 1023 bytes, where
            // LumoGetLastError reads it.
            if (rc >= 0) return 0;
            set_error_text(s.error, prefix() + Zocc::transfer_failure_text(rc, save));
            return -1;
        });
}

}  // namespace

extern "C" int32_t LUMO_STDCALL LumoLoad(void* handle, const char* file, const char* qualifier,
                                         int32_t timeout, QuestionCallback question_callback,
                                         ProgressCallback progress_callback) {
    return run_transfer("LumoLoad", handle, timeout, question_callback, progress_callback, false,
                        [&](CCommu_cb& commu) { return commu.load(file, qualifier); });
}

extern "C" int32_t LUMO_STDCALL LumoSave(void* handle, const char* file, const char* programs,
                                         const char* qualifier, int32_t timeout,
                                         QuestionCallback question_callback,
                                         ProgressCallback progress_callback) {
    // The programs argument exists only for a save, so the lambda carries it and run_transfer
    // needs no parameter for it.
    return run_transfer("LumoSave", handle, timeout, question_callback, progress_callback, true,
                        [&](CCommu_cb& commu) { return commu.save(file, programs, qualifier); });
}

// Passes kAllowed where the transfers pass kRefused, and a fixed prefix that leaves out the
// handle.
extern "C" int32_t LUMO_STDCALL LumoStartLog(void* handle, const char* log_file) {
    return on_session_call("LumoStartLog", handle, "LumoStartLog() ", FromOwnCallback::kAllowed,
                           [&](Session& s) -> std::int32_t {
                               s.commu->start_log(log_file);  // an unopenable file is not reported
                               return 0;
                           });
}

extern "C" int32_t LUMO_STDCALL LumoStopLog(void* handle) {
    return on_session_call("LumoStopLog", handle, "LumoStopLog() ", FromOwnCallback::kAllowed,
                           [&](Session& s) -> std::int32_t {
                               // No outcome is examined here, so the 0 says only that the call ran
                               // through.
                               s.commu->stop_log();
                               return 0;
                           });
}

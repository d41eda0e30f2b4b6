// Loading and saving programs, and the communication log.
#include <thread>

#include "exports/boundary.h"
#include "exports/lumo_app.h"

namespace {

const char* transfer_failure_text(std::int32_t result, const char* transmission_text) {
    switch (result) {
        case -3:
            return "It failed in Open of the file. ";
        case -2:
            return transmission_text;
        case -1:
            return "Timeout error occurred.  Please restart the application. ";
        default:
            return "Fatal error occurred.  Please restart the application. ";
    }
}

template <typename Operation>
std::int32_t run_transfer(const char* name, void* handle, std::int32_t timeout,
                          QuestionCallback question_callback, ProgressCallback progress_callback,
                          const char* transmission_text, Operation operation) {
    Session* session = theApp.find(handle);
    if (session == nullptr) {
        set_last_error(not_found_text(name, handle));
        return -1;
    }
    const std::string prefix = std::string(name) + "() handle [" + handle_text(handle) + "] ";
    auto report = [session](const std::string& text) { set_error_text(session->error, text); };
    return guarded(prefix.c_str(), report, [&]() -> std::int32_t {
        session->commu->set_transfer_timeout(timeout);
        session->commu->question_callback = question_callback;
        session->commu->progress_callback = progress_callback;
        std::this_thread::yield();
        std::int32_t rc = operation(*session->commu);
        if (rc >= 0) return 0;
        report(prefix + transfer_failure_text(rc, transmission_text));
        return -1;
    });
}

}  // namespace

extern "C" int32_t LUMO_STDCALL LumoLoad(void* handle, const char* file, const char* qualifier,
                                         int32_t timeout, QuestionCallback question_callback,
                                         ProgressCallback progress_callback) {
    return run_transfer("LumoLoad", handle, timeout, question_callback, progress_callback,
                        "It failed in the transmission of the <load> command.",
                        [&](CCommu_cb& commu) { return commu.load(file, qualifier); });
}

extern "C" int32_t LUMO_STDCALL LumoSave(void* handle, const char* file, const char* programs,
                                         const char* qualifier, int32_t timeout,
                                         QuestionCallback question_callback,
                                         ProgressCallback progress_callback) {
    return run_transfer("LumoSave", handle, timeout, question_callback, progress_callback,
                        "It failed in the transmission of the <save> command.",
                        [&](CCommu_cb& commu) { return commu.save(file, programs, qualifier); });
}

extern "C" int32_t LUMO_STDCALL LumoStartLog(void* handle, const char* log_file) {
    Session* session = theApp.find(handle);
    if (session == nullptr) {
        set_last_error(not_found_text("LumoStartLog", handle));
        return -1;
    }
    auto report = [session](const std::string& text) { set_error_text(session->error, text); };
    return guarded("LumoStartLog() ", report, [&]() -> std::int32_t {
        session->commu->start_log(log_file);  // an unopenable file is not reported
        return 0;
    });
}

extern "C" int32_t LUMO_STDCALL LumoStopLog(void* handle) {
    Session* session = theApp.find(handle);
    if (session == nullptr) {
        set_last_error(not_found_text("LumoStopLog", handle));
        return -1;
    }
    auto report = [session](const std::string& text) { set_error_text(session->error, text); };
    return guarded("LumoStopLog() ", report, [&]() -> std::int32_t {
        session->commu->stop_log();
        return 0;
    });
}

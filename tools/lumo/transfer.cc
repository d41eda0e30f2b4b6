#include "tools/lumo/transfer.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "lumo.h"
#include "port/console.h"
#include "tools/lumo/call_watch.h"
#include "tools/lumo/connection.h"
#include "tools/lumo/exit_status.h"
#include "tools/lumo/failure_text.h"
#include "tools/lumo/terminal_text.h"

namespace lumo_tool {

namespace {

// The library's callbacks carry only the session handle; the one transfer
// the tool runs at a time keeps what they need here.
struct ActiveTransfer {
    Progress* progress;
    const TransferRequest* request;
    std::string answer;  // stays valid after the callback returns
    std::string echo;    // the controller's echo of the last answer, not shown again
    LineDisplay display;
    SignOfLife life;
    int32_t done = 0;              // the bytes moved so far, as last reported
    std::string controller_error;  // the first error line of the controller
};
ActiveTransfer* active = nullptr;

// The controller reports an error as a line "(E0107) Program has no .END".
bool is_error_line(const std::string& line) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, 2, "(E") != 0) return false;
    size_t digits = at + 2;
    size_t end = digits;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return end > digits && end < line.size() && line[end] == ')';
}

std::string trimmed_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

class HeldProgress {
  public:
    explicit HeldProgress(Progress& progress) : progress_(progress) { progress_.hold(); }
    ~HeldProgress() { progress_.release(); }
    HeldProgress(const HeldProgress&) = delete;
    HeldProgress& operator=(const HeldProgress&) = delete;

  private:
    Progress& progress_;
};

unsigned char LUMO_STDCALL on_question(const char* text, const char** answer, void*) {
    std::string line(text);
    if (line.empty() || active == nullptr) return 0;  // a quiet spell
    active->life.heard();
    // The bar is wiped and stays away while the line is shown, and while a
    // question waits for the person.
    HeldProgress held(*active->progress);
    std::string shown = active->display.show(line);
    if (active->controller_error.empty() && is_error_line(line))
        active->controller_error = trimmed_line(shown);
    if (!active->echo.empty()) {
        bool is_echo = shown == active->echo;
        active->echo.clear();
        if (is_echo) return 0;
    }
    std::string reply;
    if (yes_no_reply(line, active->request->yes_no, &reply)) {
        std::fputs((shown + reply.substr(0, reply.size() - 2) + "\n").c_str(), stdout);
        std::fflush(stdout);
    } else if (active->request->ask && is_question(line)) {
        std::string typed;
        if (!ask_person(shown, typed)) {
            if (!port::interrupt_pending()) return 0;  // the end of input: the tables answer
            // Ctrl-C: the watcher closes the session; until then the empty
            // answer keeps the tables from answering in the person's place.
            active->answer.clear();
            *answer = active->answer.c_str();
            return 1;
        }
        reply = typed + "\r\n";
    } else {
        if (!is_line_piece(line) && (shown.empty() || shown.back() != '\n')) shown += '\n';
        std::fputs(shown.c_str(), stdout);
        std::fflush(stdout);
        return 0;  // the answer tables answer
    }
    active->answer = reply;
    active->echo = reply.substr(0, reply.size() - 2) + "\n";
    *answer = active->answer.c_str();
    return 1;
}

void LUMO_STDCALL on_progress(int32_t done, int32_t total, void*) {
    if (active == nullptr) return;
    // Only bytes that moved are a sign of life, not the end (-1) of the count.
    if (done >= 0 && done != active->done) active->life.heard();
    active->done = done;
    active->progress->report(done, total);
}

const char* or_null(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// When the file was last written; none when it does not exist.
std::optional<std::filesystem::file_time_type> written_at(const std::string& path) {
    std::error_code ec;
    auto when = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return when;
}

long long size_of(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<long long>(size);
}

class Scope {
  public:
    explicit Scope(ActiveTransfer* transfer) { active = transfer; }
    ~Scope() { active = nullptr; }
};

// Runs one library transfer call under a watch; the outcome of the call,
// with *library_text set on failure.
template <typename Call>
TransferOutcome watched(Connection& connection, Progress& progress, Call call,
                        std::string* library_text) {
    void* handle = connection.handle();
    if (handle == nullptr) return TransferOutcome::kFailed;
    bool ok;
    bool interrupted;
    {
        CallWatch watch([&connection] { connection.close(); }, [&progress] { progress.tick(); });
        ok = call(handle) == 0;
        interrupted = watch.interrupted();
    }
    if (interrupted) {
        progress.interrupt();
        port::take_interrupt();
        // A transfer that had ended before the session was closed is done.
        return ok ? TransferOutcome::kDone : TransferOutcome::kInterrupted;
    }
    if (!ok) {
        progress.interrupt();
        *library_text = last_error(handle);
        return TransferOutcome::kFailed;
    }
    return TransferOutcome::kDone;
}

TransferOutcome failed_outcome(const std::string& library_text, int timeout_ms,
                               long long quiet_ms) {
    if (library_text.empty()) return TransferOutcome::kConnectionLost;  // the session is closed
    switch (exit_status_of(library_text, timeout_ms, quiet_ms)) {
        case kExitTimeout:
            return TransferOutcome::kTimedOut;
        case kExitNoConnection:
            return TransferOutcome::kConnectionLost;
        default:
            return TransferOutcome::kFailed;
    }
}

std::string failure(const Connection& connection, const std::string& what,
                    const std::string& library_text, int timeout_ms, long long quiet_ms) {
    if (library_text.empty()) return what + ": the session is closed";
    return with_library_text(what + ": " + plain_failure(library_text, timeout_ms, quiet_ms),
                             library_text, connection.verbose());
}

}  // namespace

int exit_status(TransferOutcome outcome) {
    switch (outcome) {
        case TransferOutcome::kDone:
            return kExitDone;
        case TransferOutcome::kTimedOut:
            return kExitTimeout;
        case TransferOutcome::kConnectionLost:
            return kExitNoConnection;
        case TransferOutcome::kInterrupted:
            return kExitInterrupted;
        case TransferOutcome::kFailed:
            break;
    }
    return kExitFailed;
}

TransferOutcome run_load(Connection& connection, const TransferRequest& request,
                         std::string* error) {
    Progress progress("load", request.progress);
    ActiveTransfer transfer{&progress, &request, {}, {}, {}, {}, 0, {}};
    Scope scope(&transfer);
    std::string library_text;
    TransferOutcome outcome = watched(
        connection, progress,
        [&](void* handle) {
            return LumoLoad(handle, request.file.c_str(), or_null(request.qualifier),
                            request.timeout_ms, on_question, on_progress);
        },
        &library_text);
    if (outcome == TransferOutcome::kInterrupted)
        *error = "load of \"" + request.file + "\" interrupted; the session is closed";
    if (outcome == TransferOutcome::kFailed) {
        const long long quiet_ms = transfer.life.quiet_ms();
        *error = failure(connection, "load of \"" + request.file + "\"", library_text,
                         request.timeout_ms, quiet_ms);
        return failed_outcome(library_text, request.timeout_ms, quiet_ms);
    }
    if (outcome != TransferOutcome::kDone) return outcome;
    if (!transfer.controller_error.empty()) {
        progress.interrupt();
        *error = "the controller did not take all of \"" + request.file +
                 "\": " + transfer.controller_error;
        return TransferOutcome::kFailed;
    }
    // The block protocol of a serial line reports no progress: the count is
    // the file's.
    progress.finish(size_of(request.file));
    return outcome;
}

TransferOutcome run_save(Connection& connection, const TransferRequest& request,
                         std::string* error) {
    // A save of programs the controller does not have succeeds without
    // opening the file: only a file this save wrote shows it saved something.
    auto before = written_at(request.file);
    Progress progress("save", request.progress);
    ActiveTransfer transfer{&progress, &request, {}, {}, {}, {}, 0, {}};
    Scope scope(&transfer);
    std::string library_text;
    TransferOutcome outcome = watched(
        connection, progress,
        [&](void* handle) {
            return LumoSave(handle, request.file.c_str(), or_null(request.programs),
                            or_null(request.qualifier), request.timeout_ms, on_question,
                            on_progress);
        },
        &library_text);
    if (outcome == TransferOutcome::kInterrupted) {
        *error = "save into \"" + request.file + "\" interrupted; the file is as it was and " +
                 "the session is closed";
        return outcome;
    }
    if (outcome == TransferOutcome::kFailed) {
        const long long quiet_ms = transfer.life.quiet_ms();
        *error = failure(connection, "save into \"" + request.file + "\"", library_text,
                         request.timeout_ms, quiet_ms);
        return failed_outcome(library_text, request.timeout_ms, quiet_ms);
    }
    auto after = written_at(request.file);
    if (!after || after == before) {
        progress.interrupt();
        std::string why;
        qor_error(connection.handle(), request.timeout_ms, &why);
        *error = "nothing saved into " + request.file + ": " + why;
        return TransferOutcome::kFailed;
    }
    progress.finish(size_of(request.file));
    return TransferOutcome::kDone;
}

}  // namespace lumo_tool

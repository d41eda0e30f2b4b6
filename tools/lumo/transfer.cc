#include "tools/lumo/transfer.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "lumo.h"
#include "tools/lumo/connection.h"
#include "tools/lumo/progress.h"
#include "tools/lumo/terminal_text.h"

namespace lumo_tool {

namespace {

// The library's callbacks carry only the session handle; the one transfer
// the tool runs at a time keeps what they need here.
struct ActiveTransfer {
    Progress* progress;
    bool ask;
    std::string answer;  // stays valid after the callback returns
};
ActiveTransfer* active = nullptr;

unsigned char LUMO_STDCALL on_question(const char* text, const char** answer, void*) {
    std::string line(text);
    if (line.empty() || active == nullptr) return 0;  // a quiet spell
    active->progress->interrupt();
    if (active->ask && is_question(line)) {
        std::string typed;
        if (!ask_person(to_display(line), typed)) return 0;
        active->answer = typed + "\r\n";
        *answer = active->answer.c_str();
        return 1;
    }
    std::string shown = to_display(line);
    if (shown.empty() || shown.back() != '\n') shown += '\n';
    std::fputs(shown.c_str(), stdout);
    std::fflush(stdout);
    return 0;  // the answer tables answer
}

void LUMO_STDCALL on_progress(int32_t done, int32_t total, void*) {
    if (active != nullptr) active->progress->report(done, total);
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

class Scope {
  public:
    explicit Scope(ActiveTransfer* transfer) { active = transfer; }
    ~Scope() { active = nullptr; }
};

}  // namespace

bool run_load(void* handle, const TransferRequest& request, std::string* error) {
    Progress progress("load", request.progress_bar);
    ActiveTransfer transfer{&progress, request.ask, {}};
    Scope scope(&transfer);
    if (LumoLoad(handle, request.file.c_str(), or_null(request.qualifier), request.timeout_ms,
                 on_question, on_progress) != 0) {
        progress.interrupt();
        *error = last_error(handle);
        return false;
    }
    return true;
}

bool run_save(void* handle, const TransferRequest& request, std::string* error) {
    // A save of programs the controller does not have succeeds without
    // opening the file: only a file this save wrote shows it saved something.
    auto before = written_at(request.file);
    Progress progress("save", request.progress_bar);
    ActiveTransfer transfer{&progress, request.ask, {}};
    Scope scope(&transfer);
    if (LumoSave(handle, request.file.c_str(), or_null(request.programs),
                 or_null(request.qualifier), request.timeout_ms, on_question, on_progress) != 0) {
        progress.interrupt();
        *error = last_error(handle);
        return false;
    }
    auto after = written_at(request.file);
    if (!after || after == before) {
        std::string why;
        qor_error(handle, request.timeout_ms, &why);
        *error = "nothing saved into " + request.file + ": " + why;
        return false;
    }
    return true;
}

}  // namespace lumo_tool

/*
 * Turns the library's fixed failure texts into a plain sentence and a matching exit status.
 * plain_failure and exit_status_of strip and classify the text the same way, so with the same
 * time-out and quiet time they agree on whether the connection ended or the controller fell
 * silent. with_library_text can then put the raw text back behind the sentence.
 */
#include "tools/lumo/failure_text.h"

#include <cstring>

#include "tools/lumo/exit_status.h"

namespace lumo_tool {

namespace {

bool starts_with(const std::string& text, const char* part) {
    return text.compare(0, std::strlen(part), part) == 0;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// "LumoLoad() handle [0x0804c0a8] It failed ..." -> "It failed ...".
std::string without_function_and_handle(const std::string& text) {
    std::string rest = text;
    size_t call = rest.find("() ");
    if (starts_with(rest, "Lumo") && call != std::string::npos) rest = rest.substr(call + 3);
    if (starts_with(rest, "handle [0x")) {
        size_t close = rest.find("] ");
        // A handle without its closing bracket and blank leaves nothing, which plain_failure
        // reports as "failed".
        rest = close != std::string::npos ? rest.substr(close + 2) : std::string();
    }
    return rest;
}

bool is_time_out(const std::string& text) {
    return starts_with(text, "Timeout error occurred.") || starts_with(text, "command timeout.");
}

// The library reports a connection that ended as a time-out, at once.
bool connection_ended(const std::string& text, int timeout_ms, long long quiet_ms) {
    // With a time-out of 5000, a quiet time of 100 ms means the connection ended, while 2500 ms or
    // more counts as a real time-out. The default quiet_ms of -1 means unknown and never counts as
    // ended.
    return is_time_out(text) && quiet_ms >= 0 && quiet_ms < timeout_ms / 2;
}

}  // namespace

bool is_command_timeout(const std::string& library_text) {
    // Searched for anywhere in the text, because the raw text may still begin with the function
    // name and the handle.
    return library_text.find("command timeout.") != std::string::npos;
}

std::string plain_failure(const std::string& library_text, int timeout_ms, long long quiet_ms) {
    // Stripping comes before trimming: "() " is matched with its blank, which trimming would
    // remove at the end of a text.
    std::string text = trimmed(without_function_and_handle(library_text));
    const std::string within = " within " + std::to_string(timeout_ms) + " ms (-t)";
    // Has to stand before the time-out cases below, which match the same texts.
    if (connection_ended(text, timeout_ms, quiet_ms))
        return "the connection to the controller ended";
    if (starts_with(text, "Timeout error occurred."))
        return "the controller stopped answering: nothing" + within;
    if (starts_with(text, "Fatal error occurred."))
        return "the transfer broke off: the controller's file dialogue went wrong";
    if (starts_with(text, "It failed in Open of the file.")) return "the file could not be opened";
    if (starts_with(text, "It failed in the transmission of the <load> command."))
        return "the LOAD command could not be sent to the controller";
    if (starts_with(text, "It failed in the transmission of the <save> command."))
        return "the SAVE command could not be sent to the controller";
    if (starts_with(text, "command timeout.")) return "no output" + within;
    if (text.find("was not found.") != std::string::npos) return "the session is closed";
    return text.empty() ? "failed" : text;
}

int exit_status_of(const std::string& library_text, int timeout_ms, long long quiet_ms) {
    std::string text = trimmed(without_function_and_handle(library_text));
    if (connection_ended(text, timeout_ms, quiet_ms)) return kExitNoConnection;
    if (is_time_out(text)) return kExitTimeout;
    if (text.find("was not found.") != std::string::npos) return kExitNoConnection;
    return kExitFailed;
}

std::string with_library_text(const std::string& plain, const std::string& library_text,
                              bool verbose) {
    std::string library = trimmed(library_text);
    if (!verbose || library.empty()) return plain;
    return plain + " [" + library + "]";
}

}  // namespace lumo_tool

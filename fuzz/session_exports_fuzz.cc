// The library's exports over a real TCP connection to a controller played
// in this process: the login wait, the connect probe, a command, the error
// query and a command whose lines go to a host function, each answered as
// the input decides. The fuzz build's clock runs fast, so the login's fixed
// pause and its polls cost a few milliseconds. The promises checked:
//
//  - LumoConnect succeeds exactly when the controller showed its prompt and
//    answered the probe;
//  - LumoCommand's result is the controller's output, cut to the host's
//    buffer;
//  - LumoGetQorError asks for the message of the number the controller's
//    first reply starts with (none: "no error") and gives the message, cut
//    to the host's buffer;
//  - the text a host's line function or question function hands back
//    reaches the controller exactly, though the host frees it as soon as
//    the library calls it again; a save whose questions the host answers
//    succeeds and writes the controller's line;
//  - a close from another thread during a callback command whose lines wait
//    in the ring ends it within the line function already running plus a
//    stated slack; no line function starts once the close has returned, or
//    once the export has returned;
//  - the log started before the command and stopped after it holds its
//    dated header and then exactly what the controller sent meanwhile (the
//    echo, the output, the prompt), each CR dropped and each LF written as
//    CR LF;
//  - after LumoDisconnect the process holds as many descriptors and threads
//    as before LumoConnect (Linux: /proc/self/fd and /proc/self/task; a
//    joined thread may take a moment to leave the list).
//
// Input: flags (bit 0: no prompt at login; bit 1: the probe unanswered),
// the sizes of the host's buffers, the command's output, the reply to the
// error query and the message, the host's replies, the saved line, each up
// to a NUL; then the number of lines of the closing command (16 a unit) and
// the line at which the close comes.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "exports/lumo.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_file.h"
#include "port/net.h"

namespace {

using lumo_fuzz::check;

constexpr std::int32_t kWaitMs = 10000;  // the controller's bound on a silent host
constexpr std::size_t kTextMax = 1500;   // with CR LF doubled, below the response staging

// A text the controller prints as lines: no NUL, no prompt at a line start,
// no control byte the engine acts on, each line ending CR LF.
std::string output_text(std::string text) {
    if (text.size() > kTextMax) text.resize(kTextMax);
    std::string out;
    bool line_start = true;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\r\n";
            line_start = true;
            continue;
        }
        if (u < 0x20 || u == 0x7F || (c == '>' && line_start)) c = '.';
        out += c;
        line_start = false;
    }
    if (!out.empty() && !line_start) out += "\r\n";
    return out;
}

// The host's reply to a line: one line without control bytes.
std::string reply_text(std::string text) {
    if (text.size() > 200) text.resize(200);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = '.';
    }
    return text + "\r\n";
}

// The controller's side of one connection.
class Controller {
  public:
    explicit Controller(port::Socket s) : sock_(s) {}

    // The next bytes the host sent, up to and including end.
    bool read_through(char end, std::string* text) {
        text->clear();
        for (;;) {
            std::size_t at = pending_.find(end);
            if (at != std::string::npos) {
                *text = pending_.substr(0, at + 1);
                pending_.erase(0, at + 1);
                return true;
            }
            if (port::wait_readable(sock_, kWaitMs) != 1) return false;
            char buf[4096];
            int n = port::recv_some(sock_, buf, sizeof buf);
            if (n <= 0) return false;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    bool read_line(std::string* line) { return read_through('\n', line); }
    bool say(const std::string& text) { return port::send_all(sock_, text.data(), text.size()); }
    // Reads the next command line, echoes it and prints output and the prompt.
    bool answer(const std::string& expected, const std::string& output) {
        std::string line;
        if (!read_line(&line) || line != expected + "\n") return false;
        return say(expected + "\r\n" + output + ">");
    }

  private:
    port::Socket sock_;
    std::string pending_;
};

struct Script {
    bool prompt = true;
    bool probe = true;
    std::string output;
    std::string error_reply;
    std::string message;
    std::vector<std::string> replies;
    std::string program;  // the line the save writes
    int flood_lines = 0;  // of the command the close ends; none: no such command
};

// What the host's line function hands back, freed at its next call.
struct LineHost {
    std::vector<std::string> replies;
    std::size_t next = 0;
    char* last = nullptr;
    std::vector<std::string> lines;
};
LineHost* line_host = nullptr;

// Answers the controller's questions ("Q<n> ?") with the next reply.
unsigned char LUMO_STDCALL on_question(const char* question, const char** answer, void*) {
    delete[] line_host->last;
    line_host->last = nullptr;
    if (question[0] != 'Q' || line_host->next >= line_host->replies.size()) return 0;
    const std::string& text = line_host->replies[line_host->next++];
    line_host->last = new char[text.size() + 1];
    std::memcpy(line_host->last, text.c_str(), text.size() + 1);
    *answer = line_host->last;
    return 1;
}

unsigned char LUMO_STDCALL on_line(const char* line, const char** reply, void*) {
    delete[] line_host->last;
    line_host->last = nullptr;
    line_host->lines.push_back(line);
    if (line_host->next >= line_host->replies.size()) return 0;
    const std::string& text = line_host->replies[line_host->next++];
    line_host->last = new char[text.size() + 1];
    std::memcpy(line_host->last, text.c_str(), text.size() + 1);
    *reply = line_host->last;
    return 1;
}

// The number LumoGetQorError reads from the first reply, as the host's C
// library reads a decimal, bounded to 32 bits.
long long leading_number(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
}

std::string cut(const std::string& text, std::size_t size) {
    return size == 0 ? std::string() : text.substr(0, size - 1);
}

// Plays one controller connection by the script; true when every request
// the host sent was the one the script expected.
bool play(port::Socket s, const Script& script, std::atomic<bool>* asked_well) {
    Controller c(s);
    std::string line;
    if (!c.say("Qor terminal\r\nlogin: ")) return false;
    if (!c.read_line(&line) || !c.read_line(&line)) return false;  // the opener, the name
    if (!script.prompt) return true;
    if (!c.say("\r\n> ")) return false;
    if (!script.probe) return true;
    if (!c.answer("type \"\"", "\r\n")) return false;
    if (!c.answer("type 1", script.output)) return false;
    const std::string error_reply = output_text(script.error_reply);
    // Each query ends with LF: an empty command line follows it, whose echo
    // is part of the response.
    if (!c.answer("type ERROR", error_reply) || !c.answer("", "")) return false;
    const long long number = leading_number(error_reply);
    if (number != 0 &&
        (!c.answer("type $ERROR(" + std::to_string(number) + ")", output_text(script.message)) ||
         !c.answer("", "")))
        return false;
    // The callback command: one question line per reply, each answered by
    // the host's text before the next.
    if (!c.read_line(&line) || line != "lines\n" || !c.say("lines\r\n")) return false;
    for (std::size_t i = 0; i < script.replies.size(); ++i) {
        if (!c.say("Q" + std::to_string(i) + "\r\n")) return false;
        if (lumo_fuzz::tracing()) {
            std::string got;
            bool ok = c.read_line(&got);
            std::fprintf(stderr, "reply %zu: read %d [%s] expected [%s]\n", i, ok, got.c_str(),
                         script.replies[i].c_str());
            if (!ok || got != script.replies[i]) return false;
            continue;
        }
        if (!c.read_line(&line) || line != script.replies[i].substr(0, line.size())) return false;
        // CR LF arrives as one line ending with LF; the CR is part of it.
        if (line.size() != script.replies[i].size()) return false;
    }
    if (!c.say(">")) return false;
    // A save whose questions the host's question function answers, each
    // answer freed at its next call, then one program line.
    if (!c.read_line(&line) || line != "SAVE using.rcc\n" ||
        !c.say("SAVE using.rcc\r\nSaving...(using.rcc)\r\n"))
        return false;
    for (std::size_t i = 0; i < script.replies.size(); ++i) {
        if (!c.say("Q" + std::to_string(i) + " ?\r\n")) return false;
        if (!c.read_line(&line) || line != script.replies[i]) return false;
    }
    std::string reply;
    if (!c.say("\x05\x02"
               "B\x17") ||
        !c.read_through('\x17', &reply) ||
        reply !=
            "\x02"
            "B    0\x17")
        return false;
    if (!c.say("\x05\x02"
               "D" +
               script.program +
               "\x17\x05\x02"
               "D\x1a\x17\x05\x02"
               "E\x17") ||
        !c.read_through('\x17', &reply) ||
        reply !=
            "\x02"
            "E    0\x17")
        return false;
    // Known before the prompt lets the host's call return.
    asked_well->store(true);
    if (!c.say("Save completed\r\n>")) return false;
    if (script.flood_lines > 0) {
        // Every line at once: they wait in the ring while the host's line
        // function takes its time over each.
        if (!c.read_line(&line) || line != "flood\n") return false;
        std::string flood = "flood\r\n";
        for (int i = 0; i < script.flood_lines; ++i) flood += "line " + std::to_string(i) + "\r\n";
        if (!c.say(flood + ">")) return false;
    }
    // Until the host closes.
    while (c.read_line(&line)) {
    }
    return true;
}

// The host's side of the command that a close from another thread ends.
constexpr auto kLineLength = std::chrono::milliseconds(2);
// What a close may take besides the line function already running: far
// more than the few milliseconds it takes, for a busy machine.
constexpr auto kCloseSlack = std::chrono::milliseconds(1000);

struct FloodHost {
    int close_at = 0;  // the line whose function lets the close begin
    std::atomic<int> lines{0};
    std::promise<void> reached;         // the close_at line has started
    std::atomic<bool> closed{false};    // LumoDisconnect has returned
    std::atomic<bool> returned{false};  // the export has returned
    std::atomic<bool> late{false};      // a line function started after one of them
};
FloodHost* flood_host = nullptr;

unsigned char LUMO_STDCALL on_flood_line(const char*, const char**, void*) {
    if (flood_host->closed || flood_host->returned) flood_host->late = true;
    if (++flood_host->lines == flood_host->close_at) flood_host->reached.set_value();
    std::this_thread::sleep_for(kLineLength);
    return 1;
}

// A log written from empty: the dated header, then the received text with
// its CRs dropped and each LF written as CR LF.
bool log_holds(const std::string& log, const std::string& received) {
    const std::string opening = "\r\n======== RCC LOG =======\r\n";
    const std::string closing = "\r\n========================\r\n";
    const std::size_t end = log.find(closing);
    if (log.compare(0, opening.size(), opening) != 0 || end == std::string::npos) return false;
    std::string text;
    for (char c : received) {
        if (c == '\r') continue;
        if (c == '\n') text += '\r';
        text += c;
    }
    return log.substr(end + closing.size()) == text;
}

// The process's open descriptors and threads (Linux; elsewhere 0).
int entries(const char* folder) {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}
int open_descriptors() {
    return entries("/proc/self/fd");
}
int threads() {
    return entries("/proc/self/task");
}

// Whether the process is back to the descriptors and threads it had. A
// thread that was joined can stay listed for a moment while the system
// finishes its exit: it is given a bound to go.
bool back_to(int descriptors, int thread_count) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (open_descriptors() != descriptors || threads() != thread_count) {
        if (std::chrono::steady_clock::now() > bound) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

namespace {
const std::uint8_t kListenAddress[4] = {127, 76, 77, 1};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint16_t listen_port = 0;
    static port::Socket listener = [] {
        check(port::net_startup(2, 2));
        // A sanitizer's runtime starts a helper thread of its own with the
        // program's first thread: that happens here, before any count.
        std::thread([] {}).join();
        // A loopback address of the target's own: a test elsewhere on the
        // machine that takes 127.0.0.1 and a port it believes closed must not
        // reach this listener and be taken for the library's connection.
        port::Socket s = port::tcp_listen(kListenAddress, 0, &listen_port);
        check(s != port::kNoSocket);
        return s;
    }();

    lumo_fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.byte();
    Script script;
    script.prompt = (flags & 1) == 0;
    script.probe = (flags & 2) == 0;
    const std::size_t result_size = input.byte() * 16 + input.byte() % 16;
    const std::size_t error_size = input.byte() * 4 + input.byte() % 4;
    script.output = output_text(input.text());
    script.error_reply = input.text();
    script.message = input.text();
    for (int i = input.byte() % 4; i > 0; --i) script.replies.push_back(reply_text(input.text()));
    script.program = reply_text(input.text());
    script.program.resize(script.program.size() - 2);
    script.flood_lines = input.byte() * 16;
    const int close_at = script.flood_lines > 0 ? 1 + input.byte() % script.flood_lines : 0;

    const int descriptors_before = open_descriptors();
    const int threads_before = threads();

    std::atomic<bool> asked_well{false};
    std::thread controller([&] {
        port::Socket s = port::tcp_accept(listener);
        if (s == port::kNoSocket) return;
        play(s, script, &asked_well);
        port::shutdown_both(s);
        port::close_socket(s);
    });

    const std::string descriptor = "TCP 127.76.77.1 " + std::to_string(listen_port) + " 3000 1";
    void* handle = nullptr;
    const std::int32_t connected = LumoConnect(descriptor.c_str(), &handle);
    if (!script.prompt || !script.probe) {
        check(connected == -1);
        controller.join();
        check(back_to(descriptors_before, threads_before));
        return 0;
    }
    check(connected == 0);

    static const lumo_fuzz::HostFile log("lumo-fuzz-session-log-");
    log.write("");
    check(LumoStartLog(handle, log.path().c_str()) == 0);
    std::vector<char> result(result_size + 1, '\x7f');
    check(LumoCommand(handle, "type 1", result.data(), static_cast<std::int32_t>(result_size),
                      5000) == 0);
    check(LumoStopLog(handle) == 0);
    check(log_holds(log.content(), "type 1\r\n" + script.output + ">"));
    if (result_size > 0) check(std::string(result.data()) == cut(script.output, result_size));
    check(result[result_size] == '\x7f');

    std::vector<char> error(error_size + 1, '\x7f');
    check(LumoGetQorError(handle, error.data(), static_cast<std::uint32_t>(error_size), 5000) == 0);
    const long long number = leading_number(output_text(script.error_reply));
    const std::string message = number == 0 ? "no error" : output_text(script.message) + "\r\n";
    if (error_size > 0) check(std::string(error.data()) == cut(message, error_size));
    check(error[error_size] == '\x7f');

    LineHost host;
    host.replies = script.replies;
    line_host = &host;
    check(LumoCommandWithCallback(handle, "lines", 5000, on_line) == 0);
    delete[] host.last;
    line_host = nullptr;
    check(host.lines.size() == script.replies.size());

    static const lumo_fuzz::HostFile saved("lumo-fuzz-session-exports-");
    saved.reset();
    LineHost questions;
    questions.replies = script.replies;
    line_host = &questions;
    const std::int32_t saved_rc =
        LumoSave(handle, saved.path().c_str(), nullptr, nullptr, 5000, on_question, nullptr);
    delete[] questions.last;
    line_host = nullptr;
    check(saved_rc == 0);
    check(saved.content() == script.program + "\r\n");
    check(saved.alone());
    check(asked_well.load());

    if (script.flood_lines > 0) {
        FloodHost flood;
        flood.close_at = close_at;
        flood_host = &flood;
        std::future<void> reached = flood.reached.get_future();
        std::thread command([&] {
            const std::int32_t rc = LumoCommandWithCallback(handle, "flood", 5000, on_flood_line);
            flood.returned = true;
            check(rc == 0 || rc == -1);
        });
        check(reached.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        const auto began = std::chrono::steady_clock::now();
        check(LumoDisconnect(handle) == 0);
        check(std::chrono::steady_clock::now() - began < kLineLength + kCloseSlack);
        flood.closed = true;
        command.join();
        check(!flood.late);
        flood_host = nullptr;
    } else {
        check(LumoDisconnect(handle) == 0);
    }
    controller.join();
    check(back_to(descriptors_before, threads_before));
    return 0;
}

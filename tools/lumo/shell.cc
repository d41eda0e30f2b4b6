#include "tools/lumo/shell.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "lumo.h"
#include "port/console.h"
#include "tools/lumo/call_watch.h"
#include "tools/lumo/exit_status.h"
#include "tools/lumo/failure_text.h"
#include "tools/lumo/line_editor.h"
#include "tools/lumo/terminal_text.h"
#include "tools/lumo/transfer.h"

namespace lumo_tool {

namespace {

constexpr char kHelp[] =
    "Lines are typed at the controller; its output is shown up to its prompt.\n"
    "A question of the controller (a line without line end) is shown once the\n"
    "controller has been quiet for -t (1000 ms in the shell unless given): the\n"
    "library hands such a line over only when a wait for a line runs out.\n"
    "Type the answer. A command quiet for longer is shown as waiting; Ctrl-C\n"
    "stops the waiting. Ctrl-C abandons the running command (a silent one by\n"
    "closing the session, which is then opened again) or ends a transfer at\n"
    "once; :load and :save wait 5000 ms for a quiet controller unless -t is\n"
    "given. %s quits. Lines that begin with ':' are the shell's own:\n"
    "  :load FILE [/QUALIFIER]            load a host file into the controller\n"
    "  :save FILE [PROGRAMS] [/QUALIFIER] save programs into a host file\n"
    "  :error                             the controller's error message\n"
    "  :reconnect                         close the session and open it again\n"
    "  :help                              this text\n";

// How long a Ctrl-C waits for the next line of a running command to end it
// there, keeping the session, before it closes the session of a command the
// controller is silent in.
constexpr auto kAbandonGrace = std::chrono::milliseconds(200);

// How often the shell looks for the output of a controller it waits for.
constexpr int kWaitPollMs = 100;

// How long the check after a command time-out waits for the controller.
constexpr int kProbeMs = 2000;
constexpr char kProbeCommand[] = "type \"\"";

// What the line function of a running command needs.
struct RunningCommand {
    LineEditor* editor;
    std::string reply;  // stays valid after the callback returns
    std::string echo;   // the controller's echo of the typed answer, not shown again
    std::atomic<bool> abandoned{false};  // the line function ended the command
    LineDisplay display;
    SignOfLife life;
};
// on_line uses no context argument, so it finds its state here. It points at a local of
// run_command during the library call and is null between commands, which allows one running
// command at a time.
RunningCommand* running = nullptr;

unsigned char LUMO_STDCALL on_line(const char* text, const char** reply, void*) {
    // Only looks at the Ctrl-C; run_command takes it once the library call is over. Returning 0
    // ends the command.
    if (port::interrupt_pending()) {
        running->abandoned = true;
        return 0;
    }
    running->life.heard();
    std::string line(text);
    std::string shown = running->display.show(line);
    if (!running->echo.empty()) {
        bool is_echo = shown == running->echo;
        running->echo.clear();
        if (is_echo) return 1;
    }
    if (is_question(line)) {
        std::string answer;
        // The question itself serves as the prompt. When the editor returns no line, as on Ctrl-C
        // or Ctrl-D, the command is abandoned but the shell goes on.
        if (running->editor->read(shown, answer) != LineEditor::Result::kLine) {
            running->abandoned = true;
            return 0;
        }
        running->reply = answer + "\r\n";
        // An empty answer still leaves a newline here, so the echo is awaited in that case too.
        running->echo = answer + "\n";
        *reply = running->reply.c_str();
        return 1;
    }
    std::fputs(shown.c_str(), stdout);
    std::fflush(stdout);
    return 1;
}

void say(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumo: %s\n", text.c_str());
}

// Whether the controller answers a short command at all.
bool controller_answers(void* handle) {
    char scratch[64];
    return LumoCommand(handle, kProbeCommand, scratch, sizeof scratch, kProbeMs) == 0;
}

void reconnect(Connection& connection);

std::string drained;  // what one drain of the session handed over

unsigned char LUMO_STDCALL on_drained(const char* text, const char**, void*) {
    drained = text;
    return 1;
}

// The controller went on with a command after the command's wait ran out:
// shows what it prints until its prompt comes back, a question is left
// standing (returned, to be the shell's prompt: the next line typed answers
// it), or Ctrl-C ends the waiting.
std::string wait_for_controller(Connection& connection, int quiet_ms) {
    say("no output for " + std::to_string(quiet_ms) +
        " ms; waiting for the controller (Ctrl-C stops waiting)");
    std::string partial;  // the text after the last line end
    bool quiet = false;   // the last look found nothing new
    for (;;) {
        void* handle = connection.handle();
        if (handle == nullptr) return std::string();
        drained.clear();
        // Without a command the call hands over what has arrived, and sends
        // nothing.
        LumoCommandWithCallback(handle, nullptr, 0, on_drained);
        if (drained.empty()) {
            if (partial == ">" || partial == "> ") return std::string();
            // A text without line end that stays as it is for a look: a
            // question, not a line still on its way.
            if (!partial.empty() && quiet) return to_display(partial);
            if (port::wait_for_interrupt(kWaitPollMs) && port::take_interrupt()) {
                say("stopped waiting");
                if (!controller_answers(handle))
                    say("the controller does not answer (:reconnect opens the session again)");
                return std::string();
            }
            quiet = true;
            continue;
        }
        quiet = false;
        partial += drained;
        size_t end = partial.rfind('\n');
        if (end != std::string::npos) {
            std::fputs(to_display(partial.substr(0, end + 1)).c_str(), stdout);
            std::fflush(stdout);
            partial.erase(0, end + 1);
        }
    }
}

// Runs the line as a command and shows its output. A command the
// controller stays quiet in for longer than timeout_ms is shown as waiting
// (wait_for_controller); what it returns is a question of the controller
// that the next line typed answers, or empty.
std::string run_command(Connection& connection, LineEditor& editor, const std::string& line,
                        int timeout_ms) {
    void* handle = connection.handle();
    if (handle == nullptr) {
        say("not connected (:reconnect opens the session again)");
        return std::string();
    }
    RunningCommand command{&editor, {}, {}, false, {}, {}};
    running = &command;
    int rc;
    std::atomic<bool> call_over{false};
    std::atomic<bool> closed{false};
    {
        CallWatch watch([&] {
            const auto until = std::chrono::steady_clock::now() + kAbandonGrace;
            while (!command.abandoned && !call_over && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (command.abandoned || call_over) return;
            closed = true;
            connection.close();
        });
        rc = LumoCommandWithCallback(handle, line.c_str(), timeout_ms, on_line);
        call_over = true;
    }
    running = nullptr;
    // A Ctrl-C counts when it cut the command short: at a line, or in a wait
    // the watcher ended. A command that reached its prompt meanwhile ran whole.
    bool interrupted = port::take_interrupt();
    if (closed) {
        std::fputs("(command abandoned: the controller was silent, so the session was closed)\n",
                   stderr);
        reconnect(connection);
        return std::string();
    }
    if (command.abandoned || (interrupted && rc != 0)) {
        std::fputs("(command abandoned)\n", stderr);
        return std::string();
    }
    if (rc == 0) return std::string();
    std::string library_text = last_error(handle);
    const long long quiet_ms = command.life.quiet_ms();
    if (exit_status_of(library_text, timeout_ms, quiet_ms) == kExitTimeout)
        return wait_for_controller(connection, timeout_ms);
    say(with_library_text(plain_failure(library_text, timeout_ms, quiet_ms), library_text,
                          connection.verbose()));
    return std::string();
}

// Splits at white space and knows no quotes, so a file name with a space in it becomes two words.
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

void reconnect(Connection& connection) {
    std::string error;
    if (connection.reopen(&error))
        say("connected again");
    else
        say(error + " (:reconnect tries again)");
}

void run_transfer(Connection& connection, const std::string& verb,
                  const std::vector<std::string>& words, const ShellSettings& settings) {
    if (words.size() < 2) {
        say(verb == "load" ? "usage: :load FILE [/QUALIFIER]"
                           : "usage: :save FILE [PROGRAMS] [/QUALIFIER]");
        return;
    }
    if (!connection.is_open()) {
        say("not connected (:reconnect opens the session again)");
        return;
    }
    TransferRequest request;
    request.file = words[1];
    request.timeout_ms = settings.timeout_ms;
    request.ask = true;
    request.progress = settings.progress;
    for (size_t i = 2; i < words.size(); ++i) {
        std::string& into = words[i][0] == '/' ? request.qualifier : request.programs;
        into += (into.empty() ? "" : " ") + words[i];
    }
    std::string error;
    TransferOutcome outcome = verb == "load" ? run_load(connection, request, &error)
                                             : run_save(connection, request, &error);
    if (outcome == TransferOutcome::kDone) return;
    say(error);
    // A transfer that ended half way leaves the controller inside it (a
    // question pending, a file request to come): the next line would answer
    // it. A new session starts afresh.
    if (outcome != TransferOutcome::kFailed) reconnect(connection);
}

void run_builtin(Connection& connection, const std::string& line, const ShellSettings& settings) {
    std::vector<std::string> words = words_of(line.substr(1));
    const std::string verb = words.empty() ? std::string() : words[0];
    if (verb == "help") {
        std::printf(kHelp, port::end_of_input_keys());
    } else if (verb == "error") {
        std::string text;
        if (!connection.is_open())
            say("not connected (:reconnect opens the session again)");
        else if (qor_error(connection.handle(), settings.timeout_ms, &text))
            std::printf("%s\n", text.c_str());
        else
            say(plain_failure(text, settings.timeout_ms));
    } else if (verb == "load" || verb == "save") {
        run_transfer(connection, verb, words, settings);
    } else if (verb == "reconnect") {
        reconnect(connection);
    } else {
        say("unknown shell command \"" + line + "\" (:help lists them)");
    }
}

}  // namespace

int run_shell(Connection& connection, const ShellSettings& settings) {
    port::catch_interrupts();
    LineEditor editor(settings.history_file);
    std::printf("Connected. :help for help, %s to quit.\n", port::end_of_input_keys());
    std::string line;
    std::string question;  // the controller's, left standing by a command
    for (;;) {
        LineEditor::Result got = editor.read(question.empty() ? "lumo> " : question, line);
        question.clear();
        if (got == LineEditor::Result::kEnd) break;
        if (got == LineEditor::Result::kInterrupted) continue;
        if (!line.empty()) editor.remember(line);
        if (!line.empty() && line[0] == ':')
            run_builtin(connection, line, settings);
        else
            question = run_command(connection, editor, line, settings.command_timeout_ms);
    }
    std::fputs("\n", stdout);
    return 0;
}

}  // namespace lumo_tool

#include "tools/lumo/shell.h"

#include <histedit.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <sstream>
#include <vector>

#include "lumo.h"
#include "port/console.h"
#include "tools/lumo/terminal_text.h"
#include "tools/lumo/transfer.h"

namespace lumo_tool {

namespace {

constexpr char kHelp[] =
    "Lines are typed at the controller; its output is shown up to its prompt.\n"
    "A question of the controller (a line without line end) is shown once the\n"
    "time-out has passed; type the answer. Ctrl-C abandons the running command,\n"
    "Ctrl-D quits. Lines that begin with ':' are the shell's own:\n"
    "  :load FILE [/QUALIFIER]            load a host file into the controller\n"
    "  :save FILE [PROGRAMS] [/QUALIFIER] save programs into a host file\n"
    "  :error                             the controller's error message\n"
    "  :help                              this text\n";

// The line editor, with the prompt it shows and the history of commands.
class LineEditor {
  public:
    explicit LineEditor(const std::string& history_file) : history_file_(history_file) {
        history_ = history_init();
        HistEvent event;
        history(history_, &event, H_SETSIZE, 1000);
        history(history_, &event, H_SETUNIQUE, 1);
        if (!history_file_.empty()) history(history_, &event, H_LOAD, history_file_.c_str());
        editor_ = el_init("lumo", stdin, stdout, stderr);
        el_set(editor_, EL_CLIENTDATA, this);
        el_set(editor_, EL_EDITOR, "emacs");
        el_set(editor_, EL_PROMPT, &LineEditor::prompt_of);
        el_set(editor_, EL_HIST, history, history_);
        el_set(editor_, EL_GETCFN, &LineEditor::read_char);
        el_source(editor_, nullptr);
    }
    ~LineEditor() {
        el_end(editor_);
        if (!history_file_.empty()) {
            HistEvent event;
            history(history_, &event, H_SAVE, history_file_.c_str());
        }
        history_end(history_);
    }
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    enum class Result { kLine, kInterrupted, kEnd };

    // Reads one line (without its line end) after showing prompt.
    Result read(const std::string& prompt, std::string& line) {
        prompt_ = prompt;
        int count = 0;
        const char* text = el_gets(editor_, &count);
        if (port::take_interrupt()) {
            el_reset(editor_);
            std::fputs("^C\n", stdout);
            std::fflush(stdout);
            return Result::kInterrupted;
        }
        if (text == nullptr || count <= 0) return Result::kEnd;
        line.assign(text, static_cast<size_t>(count));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return Result::kLine;
    }

    void remember(const std::string& line) {
        HistEvent event;
        history(history_, &event, H_ENTER, line.c_str());
    }

  private:
    static const char* prompt_of(EditLine* editor) {
        void* self = nullptr;
        el_get(editor, EL_CLIENTDATA, &self);
        return static_cast<LineEditor*>(self)->prompt_.c_str();
    }

    // Bytes of the terminal as wide characters; a Ctrl-C ends the read.
    static int read_char(EditLine* editor, wchar_t* out) {
        void* self = nullptr;
        el_get(editor, EL_CLIENTDATA, &self);
        std::mbstate_t& state = static_cast<LineEditor*>(self)->state_;
        for (;;) {
            unsigned char byte = 0;
            int got = port::read_input_byte(&byte);
            if (got <= 0) return got;
            char c = static_cast<char>(byte);
            size_t n = std::mbrtowc(out, &c, 1, &state);
            if (n == static_cast<size_t>(-2)) continue;  // more bytes of one character
            if (n == static_cast<size_t>(-1)) {
                state = std::mbstate_t{};
                *out = static_cast<wchar_t>(byte);
            }
            return 1;
        }
    }

    std::string history_file_;
    std::string prompt_;
    std::mbstate_t state_{};
    History* history_ = nullptr;
    EditLine* editor_ = nullptr;
};

// What the line function of a running command needs.
struct RunningCommand {
    LineEditor* editor;
    std::string reply;  // stays valid after the callback returns
    bool abandoned = false;
};
RunningCommand* running = nullptr;

unsigned char LUMO_STDCALL on_line(const char* text, const char** reply, void*) {
    if (port::interrupt_pending()) {
        running->abandoned = true;
        return 0;
    }
    std::string line(text);
    if (is_question(line)) {
        std::string answer;
        if (running->editor->read(to_display(line), answer) != LineEditor::Result::kLine) {
            running->abandoned = true;
            return 0;
        }
        running->reply = answer + "\r\n";
        *reply = running->reply.c_str();
        return 1;
    }
    std::fputs(to_display(line).c_str(), stdout);
    std::fflush(stdout);
    return 1;
}

void run_command(void* handle, LineEditor& editor, const std::string& line, int timeout_ms) {
    RunningCommand command{&editor, {}};
    running = &command;
    int rc = LumoCommandWithCallback(handle, line.c_str(), timeout_ms, on_line);
    running = nullptr;
    // A Ctrl-C counts when it cut the command short: at a line, or in a wait
    // that then ran out. A command that reached its prompt meanwhile ran whole.
    bool interrupted = port::take_interrupt();
    if (command.abandoned || (interrupted && rc != 0)) {
        std::fputs("(command abandoned)\n", stderr);
        return;
    }
    if (rc != 0) std::fprintf(stderr, "lumo: %s\n", last_error(handle).c_str());
}

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

void run_builtin(void* handle, const std::string& line, const ShellSettings& settings) {
    std::vector<std::string> words = words_of(line.substr(1));
    const std::string verb = words.empty() ? std::string() : words[0];
    if (verb == "help") {
        std::fputs(kHelp, stdout);
        return;
    }
    if (verb == "error") {
        std::string text;
        if (qor_error(handle, settings.timeout_ms, &text))
            std::printf("%s\n", text.c_str());
        else
            std::fprintf(stderr, "lumo: %s\n", text.c_str());
        return;
    }
    if ((verb == "load" || verb == "save") && words.size() >= 2) {
        TransferRequest request;
        request.file = words[1];
        request.timeout_ms = settings.timeout_ms;
        request.ask = true;
        request.progress_bar = settings.progress_bar;
        for (size_t i = 2; i < words.size(); ++i) {
            std::string& into = words[i][0] == '/' ? request.qualifier : request.programs;
            into += (into.empty() ? "" : " ") + words[i];
        }
        std::string error;
        bool ok =
            verb == "load" ? run_load(handle, request, &error) : run_save(handle, request, &error);
        if (!ok) std::fprintf(stderr, "lumo: %s\n", error.c_str());
        return;
    }
    std::fprintf(stderr, "lumo: unknown shell command \"%s\" (:help lists them)\n", line.c_str());
}

}  // namespace

int run_shell(Connection& connection, const ShellSettings& settings) {
    port::catch_interrupts();
    LineEditor editor(settings.history_file);
    std::printf("Connected. :help for help, Ctrl-D to quit.\n");
    std::string line;
    for (;;) {
        LineEditor::Result got = editor.read("lumo> ", line);
        if (got == LineEditor::Result::kEnd) break;
        if (got == LineEditor::Result::kInterrupted) continue;
        if (!line.empty()) editor.remember(line);
        if (!line.empty() && line[0] == ':')
            run_builtin(connection.handle(), line, settings);
        else
            run_command(connection.handle(), editor, line, settings.timeout_ms);
    }
    std::fputs("\n", stdout);
    return 0;
}

}  // namespace lumo_tool

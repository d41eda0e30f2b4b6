// lumo: a controller's terminal from the command line.
//   lumo SUBCOMMAND [-d DESCRIPTOR | --sim] [-t MS] [--log FILE] ...
// Options may stand before or after the subcommand. The exit statuses are
// those of exit_status.h, the same for every subcommand. Standard output
// carries the controller's output alone; failures, progress and summaries
// go to standard error, one line each.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumo.h"
#include "port/console.h"
#include "tools/lumo/arguments.h"
#include "tools/lumo/backup/commands.h"
#include "tools/lumo/call_watch.h"
#include "tools/lumo/connection.h"
#include "tools/lumo/exit_status.h"
#include "tools/lumo/failure_text.h"
#include "tools/lumo/file_checks.h"
#include "tools/lumo/line_editor.h"
#include "tools/lumo/shell.h"
#include "tools/lumo/sim_launcher.h"
#include "tools/lumo/terminal_text.h"
#include "tools/lumo/transfer.h"
#include "tools/lumo/yes_no.h"

namespace {

using lumo_tool::kExitFailed;
using lumo_tool::kExitInterrupted;
using lumo_tool::kExitNoConnection;
using lumo_tool::kExitTimeout;
using lumo_tool::kExitUsage;

// Shown in the footer of the subcommands that take question options, ahead of the exit statuses.
constexpr char kQuestionsHelp[] =
    "Questions: --yes and --no answer the controller's yes/no questions, those that offer "
    "\"Yes:1, No:0\" (answered 1 or 0) or \"(Y/N)\" (answered Y or N). The library's answer "
    "tables answer the others, and the yes/no questions too when neither is given (they "
    "answer 0: no).";

// Says in words what the values in exit_status.h mean, so a change to either has to be made in
// both.
constexpr char kExitStatusHelp[] =
    "Exit status: 0 done (a command the controller refuses is a successful call; so is a load "
    "whose programs were all skipped at --no), 1 a transfer failed or the controller rejected a "
    "program, 2 the command line or a local file was wrong (nothing was sent), 3 the controller "
    "could not be reached or the connection was lost, 4 the controller did not answer within "
    "-t (also a question that cmd could not answer), 130 interrupted by Ctrl-C.";

// The options of a session, accepted before or after any subcommand.
struct SessionOptions {
    // Empty means not given, which check_session_options accepts only together with --sim.
    std::string descriptor;
    bool sim = false;
    std::string sim_programs;
    int timeout_ms = 5000;
    bool timeout_given = false;  // -t was on the command line
    // -1 means not given and leaves the descriptor without an added time. The option's check
    // refuses negative numbers, so the command line cannot set this value itself.
    int connect_timeout_ms = -1;
    std::string log_file;
    bool quiet = false;
    bool verbose = false;
};

// What the transfer and command subcommands answer.
struct QuestionOptions {
    // The parser refuses --yes together with --no, so the order of the tests in choice() does not
    // decide between them.
    bool yes = false;
    bool no = false;
    bool ask = false;

    lumo_tool::YesNo choice() const {
        if (yes) return lumo_tool::YesNo::kYes;
        if (no) return lumo_tool::YesNo::kNo;
        return lumo_tool::YesNo::kUnset;
    }
};

// Returns the status it was given, so that a caller can report and leave in one statement.
// Standard output is flushed first, so that controller output still in the buffer comes before the
// failure line when both streams go to the same place.
int fail(const std::string& text, int status = kExitFailed) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumo: %s\n", text.c_str());
    return status;
}

// Called for the main parser and again for every subcommand that opens a session, each time with
// the same o. That is what lets an option stand on either side of the subcommand and still end up
// in the same field.
void add_session_options(CLI::App* app, SessionOptions* o) {
    app->add_option("-d,--descriptor", o->descriptor,
                    "the controller: \"TCP 192.168.0.2\", \"TCP user@robot1 10023 3000 1\", "
                    "\"COM1 baud=19200\" or \"7QZ\"")
        ->type_name("DESCRIPTOR");
    app->add_flag("--sim", o->sim,
                  "start a qorsim on a free loopback port for this run and use it");
    app->add_option("--sim-programs", o->sim_programs,
                    "with --sim: seed the simulator's program memory from the files in DIR")
        ->type_name("DIR");
    // The callback runs when a value is given, so "-t 5000" sets timeout_given although the number
    // equals the default. run_shell needs that difference.
    app->add_option("-t,--timeout", o->timeout_ms,
                    "milliseconds to wait for each line of output (and for every quiet spell of "
                    "a transfer); the shell on a terminal waits 1000 for a line unless given")
        ->capture_default_str()
        ->type_name("MS")
        ->each([o](const std::string&) { o->timeout_given = true; });
    app->add_option("--connect-timeout", o->connect_timeout_ms,
                    "milliseconds for a TCP connection to open, and again for the controller to "
                    "log in, where the descriptor gives none (the library's default: 10000)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("MS");
    app->add_option("--log", o->log_file, "append the session's terminal traffic to FILE")
        ->type_name("FILE");
    app->add_flag("-q,--quiet", o->quiet, "no progress and no summaries on standard error");
    app->add_flag("-v,--verbose", o->verbose, "add the library's own text to failures");
}

// can_ask is false for cmd, whose output callback ends the command at a question it has no answer
// for instead of asking the person.
void add_question_options(CLI::App* app, QuestionOptions* o, bool can_ask) {
    auto* yes = app->add_flag("--yes", o->yes, "answer the controller's yes/no questions yes");
    auto* no = app->add_flag("--no", o->no, "answer the controller's yes/no questions no");
    yes->excludes(no);
    if (can_ask)
        app->add_flag("--ask", o->ask,
                      "answer the controller's other questions yourself instead of the answer "
                      "tables");
    app->footer(std::string(kQuestionsHelp) + "\n\n" + kExitStatusHelp);
}

// Checks what can be checked before connecting: the options and the log.
int check_session_options(const SessionOptions& options) {
    // A simulator brings its own descriptor, so --sim alone is enough here. Giving both is refused
    // in main.
    if (!options.sim && options.descriptor.empty())
        return fail("give the controller with -d DESCRIPTOR, or --sim", kExitUsage);
    if (!options.sim_programs.empty()) {
        if (!options.sim) return fail("--sim-programs goes with --sim", kExitUsage);
        std::string problem = lumo_tool::check_program_folder(options.sim_programs);
        if (!problem.empty()) return fail(problem, kExitUsage);
    }
    if (!options.log_file.empty()) {
        std::string problem = lumo_tool::check_log_file(options.log_file);
        if (!problem.empty()) return fail(problem, kExitUsage);
    }
    // Zero lets open_session go on; each failure above has already been printed by fail().
    return 0;
}

// Opens the session the options name; nullptr after reporting why.
std::unique_ptr<lumo_tool::Connection> open_session(const SessionOptions& options, int* status) {
    *status = check_session_options(options);
    // The checks come first, so that a wrong option or log file is reported before a simulator is
    // started or a connection tried.
    if (*status != 0) return nullptr;
    std::string error;
    std::unique_ptr<lumo_tool::SimLauncher> sim;
    if (options.sim) {
        std::vector<std::string> args;
        if (!options.sim_programs.empty()) args = {"--programs", options.sim_programs};
        sim = lumo_tool::SimLauncher::start(args, &error);
        // The launcher has left its reason in error. The status is 3 when found() is true and the
        // start still failed, and 2 when it is false.
        if (!sim) {
            *status = fail(error, lumo_tool::SimLauncher::found() ? kExitNoConnection : kExitUsage);
            return nullptr;
        }
    }
    lumo_tool::SessionTarget target;
    target.descriptor = options.descriptor;
    target.connect_timeout_ms = options.connect_timeout_ms;
    target.log_file = options.log_file;
    target.verbose = options.verbose;
    int why = kExitNoConnection;
    // The connection takes over the simulator and keeps it for as long as the session lives. A
    // null sim makes it use target.descriptor. On success *status stays 0.
    auto connection = lumo_tool::Connection::open(target, std::move(sim), &error, &why);
    if (!connection) *status = fail(error, why);
    return connection;
}

// --quiet wins over the kind of output; without it, a terminal on standard error gets the bar and
// a file or pipe gets lines.
lumo_tool::Progress::Mode progress_mode(const SessionOptions& options) {
    if (options.quiet) return lumo_tool::Progress::Mode::kQuiet;
    return port::stderr_is_terminal() ? lumo_tool::Progress::Mode::kBar
                                      : lumo_tool::Progress::Mode::kLines;
}

// The output lines of one command, printed as they come; a question is
// answered by --yes/--no or ends the command.
struct CommandOutput {
    // The order of the fields matters: run_command fills this struct by position, with choice
    // first.
    lumo_tool::YesNo choice;
    std::string reply;     // stays valid after the callback returns
    std::string echo;      // the controller's echo of the reply, not shown again
    std::string question;  // the question that ended the command
    lumo_tool::LineDisplay display;
    // Starts counting when the struct is made, so a command that prints nothing has its quiet time
    // measured from just before the call.
    lumo_tool::SignOfLife life;
};
// The callback is given no pointer to its command in the call, so it finds the state here. It is
// set for the length of one library call and null otherwise, which allows one running command at a
// time.
CommandOutput* output = nullptr;

// Called for each output line. Returning 1 lets the command go on, and returning 0 ends it with
// the question kept for run_command to report.
unsigned char LUMO_STDCALL print_line(const char* line, const char** reply, void*) {
    // Noted before anything else, so that a hidden echo or a question also counts as a sign of
    // life.
    output->life.heard();
    std::string shown = output->display.show(line);
    // Just the first line after a reply is compared with the echo. The expectation is dropped
    // whether it matched or not, so a later output line that happens to read "1" is still printed.
    if (!output->echo.empty()) {
        bool is_echo = shown == output->echo;
        output->echo.clear();
        if (is_echo) return 1;
    }
    // The test uses the line as the library gave it, not the text prepared for display.
    if (!lumo_tool::is_question(line)) {
        std::fputs(shown.c_str(), stdout);
        return 1;
    }
    std::string answer;
    // Without --yes or --no, or with a question that has no yes/no answer, there is nothing to
    // send and the command stops here.
    if (!lumo_tool::yes_no_reply(line, output->choice, &answer)) {
        output->question = shown;
        return 0;
    }
    output->reply = answer;
    // The last two characters of the answer are replaced by one newline: an answer of 1 with CR LF
    // gives the echo "1\n". It is printed here behind the question, which is why the controller's
    // own echo is skipped on the next call.
    output->echo = answer.substr(0, answer.size() - 2) + "\n";
    std::fputs((shown + output->echo).c_str(), stdout);
    *reply = output->reply.c_str();
    return 1;
}

// The lines of a command text: each runs as a command of its own.
std::vector<std::string> command_lines(const std::vector<std::string>& words) {
    // The words are joined with blanks before the text is split, so the shell words type and ERROR
    // make the one command "type ERROR", while a line break inside a quoted word starts a new
    // command.
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        // At the last line end is npos, and passing it on as the count takes the rest of the text.
        // "a\r\n\nb" gives "a" and "b": the CR is removed and the empty line is dropped.
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A text with no content still yields one empty command, so the caller's loop runs at least
    // once.
    if (lines.empty()) lines.push_back(std::string());
    return lines;
}

// Takes the blanks and line ends off a question so that the closing quote follows its last
// character.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

// Runs the lines in order over one session and stops at the first that is interrupted, ends in a
// question or fails. The lines after it are not sent.
int run_command(const SessionOptions& options, const QuestionOptions& questions,
                const std::vector<std::string>& words) {
    int status = 0;
    auto connection = open_session(options, &status);
    if (!connection) return status;
    // Interrupts are caught from here on, when there is a session for the watch below to close.
    port::catch_interrupts();
    for (const std::string& line : command_lines(words)) {
        CommandOutput run{questions.choice(), {}, {}, {}, {}, {}};
        output = &run;
        int rc;
        // Declared outside the block because the watch is gone by the time the result is examined.
        bool interrupted;
        {
            // Ctrl-C ends a command at once, also one the controller is
            // silent in, by closing the session.
            lumo_tool::CallWatch watch([&connection] { connection->close(); });
            rc = LumoCommandWithCallback(connection->handle(), line.c_str(), options.timeout_ms,
                                         print_line);
            interrupted = watch.interrupted();
        }
        // run goes out of scope at the end of this pass, so the pointer must not outlive the call.
        output = nullptr;
        std::fflush(stdout);
        // Tested before rc, because closing the session under a running call can make that call
        // fail too, and the person's own Ctrl-C would then be reported as a controller failure.
        if (interrupted)
            return fail("\"" + line + "\" interrupted; the session is closed", kExitInterrupted);
        // Also tested before rc, so that the person sees the question itself rather than a library
        // text about the ended command.
        if (!run.question.empty()) {
            // yes_no_reply is called with kYes just to learn whether --yes or --no would have
            // helped. The answer it writes into run.reply is not sent.
            std::string hint =
                lumo_tool::yes_no_reply(run.question, lumo_tool::YesNo::kYes, &run.reply)
                    ? " (answer it with --yes or --no)"
                    : " (lumo shell lets you answer it)";
            // The command waited -t for an answer that never came.
            return fail(
                "\"" + line + "\": the controller asks \"" + trimmed(run.question) + "\"" + hint,
                kExitTimeout);
        }
        if (rc != 0) {
            std::string library_text = connection->error_text();
            // Measured once and used for both the sentence and the status, so they cannot
            // disagree. With -t 5000 and 100 ms of quiet, a time-out text becomes "the connection
            // to the controller ended" and status 3; with 5000 ms of quiet it becomes a time-out
            // and status 4.
            const long long quiet_ms = run.life.quiet_ms();
            return fail(
                lumo_tool::with_library_text(
                    "\"" + line + "\": " +
                        lumo_tool::plain_failure(library_text, options.timeout_ms, quiet_ms),
                    library_text, options.verbose),
                lumo_tool::exit_status_of(library_text, options.timeout_ms, quiet_ms));
        }
    }
    return 0;
}

// The request comes by value with the file, qualifier and programs from the command line; the
// session's settings are filled in here before the transfer starts.
int run_transfer(const SessionOptions& options, const QuestionOptions& questions, bool load,
                 lumo_tool::TransferRequest request) {
    std::string problem = load ? lumo_tool::check_load_file(request.file)
                               : lumo_tool::check_save_target(request.file);
    // The file is checked before the session is opened, so this failure can truthfully carry the
    // status that says nothing was sent.
    if (!problem.empty()) return fail(problem, kExitUsage);
    int status = 0;
    auto connection = open_session(options, &status);
    if (!connection) return status;
    request.timeout_ms = options.timeout_ms;
    request.progress = progress_mode(options);
    request.ask = questions.ask;
    request.yes_no = questions.choice();
    port::catch_interrupts();
    std::string error;
    auto outcome = load ? lumo_tool::run_load(*connection, request, &error)
                        : lumo_tool::run_save(*connection, request, &error);
    // The status is derived from the outcome, while error holds the line for the person.
    if (outcome == lumo_tool::TransferOutcome::kDone) return 0;
    return fail(error, lumo_tool::exit_status(outcome));
}

int run_error(const SessionOptions& options) {
    int status = 0;
    auto connection = open_session(options, &status);
    if (!connection) return status;
    std::string text;
    // On failure text holds the library's failure text instead of the controller's message. No
    // quiet time is passed, so a time-out text is reported here as a time-out, never as an ended
    // connection.
    if (!lumo_tool::qor_error(connection->handle(), options.timeout_ms, &text))
        return fail(lumo_tool::with_library_text(lumo_tool::plain_failure(text, options.timeout_ms),
                                                 text, options.verbose),
                    lumo_tool::exit_status_of(text, options.timeout_ms));
    std::printf("%s\n", text.c_str());
    return 0;
}

int run_version() {
    char text[64] = {};
    // Nothing was opened at this point, so a failure here gets the general status 1 from fail()'s
    // default.
    if (LumoVersion(text, sizeof text) != 0) return fail("the library has no version");
    std::printf("%s\n", text);
    return 0;
}

// Differs from the other session runs in having two waits: timeout_ms is always the -t value,
// while command_timeout_ms keeps the default of ShellSettings for a person at a terminal who gave
// no -t.
int run_shell(const SessionOptions& options) {
    int status = 0;
    auto connection = open_session(options, &status);
    if (!connection) return status;
    lumo_tool::ShellSettings settings;
    settings.timeout_ms = options.timeout_ms;
    // The short wait is for a person at a terminal; lines from a pipe keep -t.
    if (options.timeout_given || !port::stdin_is_terminal())
        settings.command_timeout_ms = options.timeout_ms;
    settings.progress = progress_mode(options);
    // Without HOME the history file setting is left as ShellSettings has it.
    if (const char* home = std::getenv("HOME"))
        settings.history_file = std::string(home) + "/.lumo_history";
    return lumo_tool::run_shell(*connection, settings);
}

// A subcommand: its name and line of help, its own arguments, and what runs
// it. Every subcommand that opens a session also takes the session options.
struct Subcommand {
    // One table entry serves both the building of the parser and the choice of what to run.
    const char* name;
    const char* help;
    // Called while the parser is built, so it may bind variables but not read them; the values
    // arrive with app.parse, before run is called.
    std::function<void(CLI::App*)> define;
    std::function<int()> run;
    // False for version, which then does not take the session options after its name.
    bool opens_session = true;
};

}  // namespace

int main(int argc, char** argv) {
    lumo_tool::use_the_persons_locale();
    // The parser writes into these variables and the lambdas below hold references to them, so
    // they have to live until the chosen run() has returned.
    SessionOptions options;
    QuestionOptions questions;
    std::vector<std::string> words;
    // load and save have a request each, because both bind a file and a qualifier and their
    // options must not share a field.
    lumo_tool::TransferRequest load_request;
    lumo_tool::TransferRequest save_request;
    std::vector<std::string> programs;

    const std::vector<Subcommand> subcommands = {
        {"cmd", "run a command and print its output",
         [&](CLI::App* sub) {
             sub->add_option("text", words,
                             "the command, e.g. type ERROR; every line a command of its own")
                 ->required();
             add_question_options(sub, &questions, false);
         },
         [&] { return run_command(options, questions, words); }},
        {"load", "load a host file into the controller",
         [&](CLI::App* sub) {
             sub->add_option("file", load_request.file, "the program file")->required();
             sub->add_option("--qualifier", load_request.qualifier, "LOAD option, e.g. /Q");
             add_question_options(sub, &questions, true);
         },
         [&] { return run_transfer(options, questions, true, load_request); }},
        {"save", "save the controller's programs into a host file",
         [&](CLI::App* sub) {
             sub->add_option("file", save_request.file, "the file to write")->required();
             sub->add_option("programs", programs, "the programs to save (default: all)");
             sub->add_option("--qualifier", save_request.qualifier, "SAVE option, e.g. /Q");
             add_question_options(sub, &questions, true);
         },
         [&] {
             // Joined after parsing, when the names are known: a and b become "a b". With no names
             // the text stays empty, which stands for all programs.
             for (const std::string& p : programs)
                 save_request.programs += (save_request.programs.empty() ? "" : " ") + p;
             return run_transfer(options, questions, false, save_request);
         }},
        {"shell", "an interactive terminal on the controller", [](CLI::App*) {},
         [&] { return run_shell(options); }},
        {"error", "print the controller's message for its error", [](CLI::App*) {},
         [&] { return run_error(options); }},
        {"version", "print the library's version", [](CLI::App*) {}, [] { return run_version(); },
         false},
    };

    CLI::App app{"lumo: work the terminal of a Qor robot controller", "lumo"};
    // Exactly one subcommand is required, so the shared questions object is filled by one
    // subcommand at most.
    app.require_subcommand(1);
    app.footer(kExitStatusHelp);
    add_session_options(&app, &options);
    // The exception leaves app.parse at once, and the handler below prints the version without a
    // session being opened.
    app.add_flag_callback(
        "--version", [] { throw CLI::CallForVersion(); }, "print the library's version");
    // Kept in the same order as subcommands, since the dispatch at the end uses one index for
    // both.
    std::vector<CLI::App*> parsers;
    for (const Subcommand& s : subcommands) {
        CLI::App* sub = app.add_subcommand(s.name, s.help);
        s.define(sub);
        if (s.opens_session) add_session_options(sub, &options);
        parsers.push_back(sub);
    }
    // Built on the app before the arguments are arranged and parsed, and asked afterwards whether
    // one of its commands was chosen.
    lumo_tool::backup::Commands backup(app);

    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    // Changes args in place and looks at app, so it has to run after the subcommands are added and
    // before the words are reversed.
    if (!lumo_tool::arrange_arguments(app, "cmd", &args, &error)) return fail(error, kExitUsage);
    // The parser takes the words last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForVersion&) {
        // CallForVersion is itself a ParseError, so its handler has to stand before the general
        // one, which would otherwise take it.
        return run_version();
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as an exception, with exit code 0; app.exit prints the
        // help text. Other parse errors become one failure line and status 2.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        return fail(std::string(e.what()) + " (lumo --help)", kExitUsage);
    }
    // Checked after parsing because the two options may stand on different sides of the
    // subcommand. It comes before the dispatch, so it holds for the backup commands too.
    if (options.sim && !options.descriptor.empty())
        return fail("give the controller with -d DESCRIPTOR or --sim, not both", kExitUsage);
    if (backup.chosen()) return backup.run();
    for (size_t i = 0; i < subcommands.size(); ++i) {
        // A parser converts to true when its subcommand was on the command line.
        if (*parsers[i]) return subcommands[i].run();
    }
    return kExitUsage;
}

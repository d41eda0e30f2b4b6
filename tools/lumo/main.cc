// lumo: a controller's terminal from the command line.
//   lumo [-d DESCRIPTOR | --sim] [-t MS] [--log FILE] SUBCOMMAND ...
// Exit status: 0 done, 1 the library or the controller reported a failure,
// 2 the command line was wrong. Output goes to standard output, failures to
// standard error, one line each.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lumo.h"
#include "port/console.h"
#include "tools/lumo/backup/commands.h"
#include "tools/lumo/connection.h"
#include "tools/lumo/shell.h"
#include "tools/lumo/sim_launcher.h"
#include "tools/lumo/terminal_text.h"
#include "tools/lumo/transfer.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct GlobalOptions {
    std::string descriptor;
    bool sim = false;
    std::string sim_programs;
    int timeout_ms = 5000;
    std::string log_file;
};

int fail(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumo: %s\n", text.c_str());
    return kFailed;
}

// Opens the session the options name; nullptr after reporting why.
std::unique_ptr<lumo_tool::Connection> open_session(const GlobalOptions& options, int* status) {
    std::string error;
    std::unique_ptr<lumo_tool::SimLauncher> sim;
    if (options.sim) {
        std::vector<std::string> args;
        if (!options.sim_programs.empty()) args = {"--programs", options.sim_programs};
        sim = lumo_tool::SimLauncher::start(args, &error);
        if (!sim) {
            *status = fail(error);
            return nullptr;
        }
    } else if (options.descriptor.empty()) {
        std::fprintf(stderr, "lumo: give the controller with -d DESCRIPTOR, or --sim\n");
        *status = kUsage;
        return nullptr;
    }
    auto connection =
        lumo_tool::Connection::open(options.descriptor, std::move(sim), options.log_file, &error);
    if (!connection) *status = fail(error);
    return connection;
}

// The output lines of a command, printed as they come.
unsigned char LUMO_STDCALL print_line(const char* line, const char**, void*) {
    std::fputs(lumo_tool::to_display(line).c_str(), stdout);
    if (lumo_tool::is_question(line)) std::fputs("\n", stdout);
    return 1;
}

std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

int run_command(const GlobalOptions& options, const std::vector<std::string>& words) {
    int status = 0;
    auto connection = open_session(options, &status);
    if (!connection) return status;
    if (LumoCommandWithCallback(connection->handle(), join(words).c_str(), options.timeout_ms,
                                print_line) != 0)
        return fail(connection->error());
    return 0;
}

int run_transfer(const GlobalOptions& options, bool load, lumo_tool::TransferRequest request) {
    int status = 0;
    auto connection = open_session(options, &status);
    if (!connection) return status;
    request.timeout_ms = options.timeout_ms;
    request.progress_bar = port::stdout_is_terminal();
    std::string error;
    bool ok = load ? lumo_tool::run_load(connection->handle(), request, &error)
                   : lumo_tool::run_save(connection->handle(), request, &error);
    return ok ? 0 : fail(error);
}

int run_error(const GlobalOptions& options) {
    int status = 0;
    auto connection = open_session(options, &status);
    if (!connection) return status;
    std::string text;
    if (!lumo_tool::qor_error(connection->handle(), options.timeout_ms, &text)) return fail(text);
    std::printf("%s\n", text.c_str());
    return 0;
}

int run_version() {
    char text[64] = {};
    if (LumoVersion(text, sizeof text) != 0) return fail(lumo_tool::last_error(nullptr));
    std::printf("%s\n", text);
    return 0;
}

int run_shell(const GlobalOptions& options) {
    int status = 0;
    auto connection = open_session(options, &status);
    if (!connection) return status;
    lumo_tool::ShellSettings settings;
    settings.timeout_ms = options.timeout_ms;
    settings.progress_bar = port::stdout_is_terminal();
    if (const char* home = std::getenv("HOME"))
        settings.history_file = std::string(home) + "/.lumo_history";
    return lumo_tool::run_shell(*connection, settings);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"lumo: work the terminal of a Qor robot controller", "lumo"};
    app.require_subcommand(1);
    GlobalOptions options;
    auto* descriptor = app.add_option("-d,--descriptor", options.descriptor,
                                      "connection descriptor, e.g. \"TCP 192.168.0.2\" or "
                                      "\"TCP user@robot1 10023 3000 1\"");
    auto* sim = app.add_flag("--sim", options.sim,
                             "start a qorsim on a free loopback port for this run and use it");
    descriptor->excludes(sim);
    app.add_option("--sim-programs", options.sim_programs,
                   "with --sim: seed the simulator's program memory from the files in DIR")
        ->needs(sim)
        ->type_name("DIR");
    app.add_option("-t,--timeout", options.timeout_ms,
                   "milliseconds to wait for each line of output (and for every quiet spell of "
                   "a transfer)")
        ->capture_default_str()
        ->type_name("MS");
    app.add_option("--log", options.log_file, "append the session's terminal traffic to FILE")
        ->type_name("FILE");
    app.add_flag_callback(
        "--version", [] { throw CLI::CallForVersion(); }, "print the library's version");

    std::vector<std::string> words;
    auto* cmd = app.add_subcommand("cmd", "run a command and print its output");
    cmd->add_option("text", words, "the command, e.g. type ERROR")->required();
    cmd->positionals_at_end();

    lumo_tool::TransferRequest load_request;
    auto* load = app.add_subcommand("load", "load a host file into the controller");
    load->add_option("file", load_request.file, "the program file")->required();
    load->add_option("-q,--qualifier", load_request.qualifier, "LOAD option, e.g. /Q");
    load->add_flag("--ask", load_request.ask,
                   "answer the controller's questions yourself instead of the answer tables");

    lumo_tool::TransferRequest save_request;
    std::vector<std::string> programs;
    auto* save = app.add_subcommand("save", "save the controller's programs into a host file");
    save->add_option("file", save_request.file, "the file to write")->required();
    save->add_option("programs", programs, "the programs to save (default: all)");
    save->add_option("-q,--qualifier", save_request.qualifier, "SAVE option, e.g. /Q");
    save->add_flag("--ask", save_request.ask,
                   "answer the controller's questions yourself instead of the answer tables");

    auto* shell = app.add_subcommand("shell", "an interactive terminal on the controller");
    auto* error = app.add_subcommand("error", "print the controller's message for its error");
    auto* version = app.add_subcommand("version", "print the library's version");
    lumo_tool::backup::Commands backup(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        return run_version();
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        std::fprintf(stderr, "lumo: %s (lumo --help)\n", e.what());
        return kUsage;
    }

    if (backup.chosen()) return backup.run();
    if (*cmd) return run_command(options, words);
    if (*load) return run_transfer(options, true, load_request);
    if (*save) {
        save_request.programs = join(programs);
        return run_transfer(options, false, save_request);
    }
    if (*shell) return run_shell(options);
    if (*error) return run_error(options);
    if (*version) return run_version();
    return kUsage;
}

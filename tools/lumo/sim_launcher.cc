/*
 * Finds a qorsim program, runs it as a child process and turns the address it announces into a
 * connection descriptor. The check for its presence and the start share one lookup, so both use
 * the same search order.
 */
#include "tools/lumo/sim_launcher.h"

#include "port/paths.h"

namespace lumo_tool {

namespace {

constexpr char kListening[] = "qorsim: listening on ";
// Generous: a loaded machine, or a sanitizer build of the simulator.
constexpr int kStartTimeoutMs = 30000;

std::string find_qorsim() {
    std::string self = port::executable_path();
    size_t slash = self.rfind(port::path_separator());
    if (slash != std::string::npos) {
        // The separator is kept: /opt/bin/lumo gives /opt/bin/qorsim.
        std::string beside = self.substr(0, slash + 1) + "qorsim";
        if (port::is_executable(beside)) return beside;
    }
    return port::find_on_path("qorsim");
}

}  // namespace

bool SimLauncher::found() {
    return !find_qorsim().empty();
}

std::unique_ptr<SimLauncher> SimLauncher::start(const std::vector<std::string>& extra_args,
                                                std::string* error) {
    std::string program = find_qorsim();
    if (program.empty()) {
        *error = "--sim: qorsim was found neither beside lumo nor on PATH";
        return nullptr;
    }
    // It ends with us even if we are killed: its standard input is our pipe.
    std::vector<std::string> args = {"--listen", "127.0.0.1", "--port", "0",
                                     "--until-stdin-closes"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto process = port::ChildProcess::start(program, args, error);
    // No text is added here: *error was handed to the process start above.
    if (!process) return nullptr;
    std::string line;
    // The timeout applies to each read, not to the whole wait, so other output before the
    // announcement prolongs it.
    while (process->read_line(line, kStartTimeoutMs)) {
        if (line.rfind(kListening, 0) != 0) continue;
        // sizeof counts the terminating NUL, hence the - 1.
        std::string address = line.substr(sizeof kListening - 1);
        size_t colon = address.rfind(':');
        if (colon == std::string::npos) break;
        std::string descriptor =
            "TCP " + address.substr(0, colon) + " " + address.substr(colon + 1) + " 5000 1";
        // std::make_unique cannot reach the private constructor.
        return std::unique_ptr<SimLauncher>(
            new SimLauncher(std::move(process), std::move(descriptor)));
    }
    *error = "--sim: " + program + " did not start listening";
    return nullptr;
}

}  // namespace lumo_tool

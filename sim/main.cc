// qorsim: runs a simulated controller until interrupted.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/command_line.h"
#include "sim/qorsim.h"
#include "sim/serial_line.h"

namespace {

// Set by the signal handler or by the thread that reads standard input, and polled by the main
// thread.
std::atomic<bool> interrupted{false};

// Only sets the flag, because very little is allowed inside a signal handler; the orderly stop is
// left to main.
extern "C" void on_signal(int) {
    interrupted = true;
}

// Returns once the program is interrupted (or, with until_stdin_closes, its
// standard input ends).
void wait_for_the_end(bool until_stdin_closes) {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    if (until_stdin_closes) {
        // Blocks in a read for as long as the simulator runs; the process
        // ends without waiting for it.
        std::thread([] {
            char buf[256];
            // The input itself is thrown away; a read that gives nothing, at the end or on an
            // error, ends the loop.
            while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
            }
            interrupted = true;
        }).detach();
    }
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

// Exits with 2 for a bad command line, 1 when the program directory, serial line or listener
// fails, and 0 after the help or a normal end. Programs are loaded before the line or the listener
// opens, so the first host to connect already finds them.
int main(int argc, char** argv) {
    qorsim::ProgramSettings settings;
    std::string error;
    if (!qorsim::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), settings,
                                    error)) {
        std::cerr << "qorsim: " << error << "\n(qorsim --help lists the options)\n";
        return 2;
    }
    if (settings.help) {
        std::cout << qorsim::help_text();
        return 0;
    }
    qorsim::Options options = settings.options;
    // Closed connections are forgotten, so a simulator can run for days.
    options.record = false;
    if (settings.verbose) {
        // A std::function copies its target and a mutex cannot be copied, so the lambda holds a
        // shared pointer: every copy of the callback then locks the same mutex, and notes from
        // different threads do not mix.
        auto log_mutex = std::make_shared<std::mutex>();
        options.log = [log_mutex](const std::string& note) {
            std::lock_guard<std::mutex> lock(*log_mutex);
            std::cerr << "qorsim: " << note << std::endl;
        };
    }
    qorsim::Simulator simulator(options);
    if (!settings.programs_dir.empty()) {
        std::vector<std::string> problems;
        if (!simulator.store_program_dir(settings.programs_dir, &problems)) {
            std::cerr << "qorsim: cannot read " << settings.programs_dir << "\n";
            return 1;
        }
        // Problems with single programs are only reported; the simulator still starts.
        for (const std::string& problem : problems) std::cerr << "qorsim: " << problem << "\n";
    }
    if (settings.serial) {
        std::unique_ptr<qorsim::SerialLine> line =
            settings.serial_device.empty()
                ? qorsim::SerialLine::open_pty()
                : qorsim::SerialLine::open_device(settings.serial_device, port::SerialSettings{});
        if (!line) {
            std::cerr << "qorsim: cannot open the serial line "
                      << (settings.serial_device.empty() ? "(no pseudo-terminal)"
                                                         : settings.serial_device)
                      << "\n";
            return 1;
        }
        simulator.attach_serial(line->take_channel());
        // The flush of std::endl lets a process that reads this through a pipe learn the path
        // before the wait begins.
        std::cout << "qorsim: serial line " << line->path() << std::endl;
        wait_for_the_end(settings.until_stdin_closes);
        simulator.stop();
        return 0;
    }
    if (!simulator.start()) {
        std::cerr << "qorsim: cannot listen on " << options.listen_address << ":" << options.port
                  << "\n";
        return 1;
    }
    // Prints the simulator's port, not the one in the options, since that may be 0 to ask for any
    // free port.
    std::cout << "qorsim: listening on " << options.listen_address << ":" << simulator.port()
              << std::endl;
    wait_for_the_end(settings.until_stdin_closes);
    simulator.stop();
    return 0;
}

// A helper program run beside ours: started with its standard input and
// output on pipes to us, in a process group of its own (so that a Ctrl-C
// typed at our terminal does not reach it), and ended when its owner is
// destroyed. Its standard input ends when our process ends, however it ends,
// which a child can watch for to end with us.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace port {

class ChildProcess {
  public:
    // Starts program (a path) with args; nullptr and *error on failure.
    static std::unique_ptr<ChildProcess> start(const std::string& program,
                                               const std::vector<std::string>& args,
                                               std::string* error);
    // Asks the child to end (SIGTERM), then waits for it.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads the next line of the child's standard output, without its line
    // end, waiting at most timeout_ms in all; false at its end or time-out.
    bool read_line(std::string& line, int timeout_ms);

  private:
    ChildProcess(int pid, int in_fd, int out_fd) : pid_(pid), in_fd_(in_fd), out_fd_(out_fd) {}

    int pid_;
    int in_fd_;   // the child's standard input, written by nobody
    int out_fd_;  // the child's standard output
    std::string pending_;
};

// True when path names a file we may execute.
bool is_executable(const std::string& path);
// The first executable file called name in the folders of PATH; empty if none.
std::string find_on_path(const std::string& name);

}  // namespace port

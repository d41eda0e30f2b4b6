/*
 * Forks and execs a program, feeds it the input through a pipe, then polls for its exit until a
 * deadline. A second, close-on-exec pipe tells a failed exec from a started program: it yields
 * either an errno or end of file. One deadline, set once exec has succeeded, covers both the input
 * and the wait.
 */
#include "port/hook_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace port {

namespace {

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point deadline) {
    // The cast drops fractions: 0.9 ms left counts as 0, and the deadline as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

HookOutcome run_hook(const std::vector<std::string>& argv, const std::string& input,
                     int timeout_ms) {
    HookOutcome outcome;
    if (argv.empty()) {
        outcome.error = "no program";
        return outcome;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    // What exec reports back when it fails: the child writes errno here.
    int report_fds[2];
    if (pipe2(report_fds, O_CLOEXEC) != 0) {
        outcome.error = std::strerror(errno);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return outcome;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Parent and child both call setpgid, so the group exists before kill(-pid) whichever of
        // them runs first.
        setpgid(0, 0);
        dup2(pipe_fds[0], 0);
        dup2(2, 1);
        // Ignored signals stay ignored across exec, so the defaults are put back first.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execvp(args[0], args.data());
        int why = errno;
        ssize_t ignored = write(report_fds[1], &why, sizeof why);
        (void)ignored;
        _exit(127);
    }
    close(pipe_fds[0]);
    // While this write end stayed open, the read below would never see end of file after a
    // successful exec.
    close(report_fds[1]);
    if (pid < 0) {
        outcome.error = std::strerror(errno);
        close(pipe_fds[1]);
        close(report_fds[0]);
        return outcome;
    }
    setpgid(pid, pid);
    int exec_errno = 0;
    if (read(report_fds[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
        close(report_fds[0]);
        close(pipe_fds[1]);
        waitpid(pid, nullptr, 0);
        outcome.error = argv[0] + ": " + std::strerror(exec_errno);
        return outcome;
    }
    close(report_fds[0]);
    outcome.started = true;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

    // The input, as far as the program takes it before the bound.
    fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
    // On the non-blocking pipe a write larger than the free room moves a part and returns, so only
    // poll waits, within the bound.
    std::size_t sent = 0;
    while (sent < input.size()) {
        pollfd p{pipe_fds[1], POLLOUT, 0};
        if (poll(&p, 1, left_ms(deadline)) <= 0) break;
        ssize_t n = write(pipe_fds[1], input.data() + sent, input.size() - sent);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;  // EPIPE: it closed its input
        sent += static_cast<std::size_t>(n);
    }
    outcome.input_unread = sent < input.size();
    // Gives the program end of file on its input; one that reads to the end would otherwise wait
    // until it is killed.
    close(pipe_fds[1]);

    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (left_ms(deadline) == 0) {
            // The negative pid addresses the whole process group, so children the program left in
            // it are killed too.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.timed_out = true;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

}  // namespace port

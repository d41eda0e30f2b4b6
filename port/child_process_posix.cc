/*
 * Runs a helper through posix_spawn with a pipe on its input and one on its output, reads its
 * output line by line, and ends and reaps it in the destructor. start hands the pid and our two
 * pipe ends to the object, which closes them when destroyed. The PATH search stands apart and
 * yields a path that start can take as its program.
 */
#include "port/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace port {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::string* error) {
    int fds[2];
    int in[2];
    // Close-on-exec keeps our pipe ends out of other children; a stray copy of in[1] would hold
    // the helper's input open after our process ends.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return nullptr;
    }
    if (pipe2(in, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates do not carry close-on-exec, so the child keeps them as its streams while the
    // original descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Our copy of the write end has to go, or read_line would never see the end of the child's
    // output.
    close(fds[1]);
    close(in[0]);
    if (rc != 0) {
        close(fds[0]);
        close(in[1]);
        *error = program + ": " + strerror(rc);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, in[1], fds[0]));
}

ChildProcess::~ChildProcess() {
    kill(pid_, SIGTERM);
    // Closed before the wait, so that a child watching its input sees it end too.
    close(in_fd_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    close(out_fd_);
}

bool ChildProcess::read_line(std::string& line, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole line, so a child that trickles bytes cannot stretch the wait.
    // Bytes of an unfinished line stay in pending_ for a later call.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{out_fd_, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buf[256];
        ssize_t got = read(out_fd_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        pending_.append(buf, static_cast<size_t>(got));
    }
}

bool is_executable(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

std::string find_on_path(const std::string& name) {
    const char* path = getenv("PATH");
    if (path == nullptr) return std::string();
    std::string folders(path);
    size_t start = 0;
    // The <= admits an empty last folder: with "/bin:" start reaches 5, the size, and the current
    // folder is searched as ".".
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (is_executable(candidate)) return candidate;
        start = end + 1;
    }
    return std::string();
}

}  // namespace port

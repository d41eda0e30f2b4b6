#include "port/child_process.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "port/system_message.h"

namespace port {

namespace {

// How long the child has to end by itself once its standard input has ended.
constexpr DWORD kEndWaitMs = 5000;

// The handles are kept in the ints of the shared header: the system's handle
// values fit in 32 bits, in 64-bit processes too.
HANDLE native(int handle) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

int number_of(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// One argument of a command line, quoted as the C runtime's parser reads it
// back.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

bool is_file(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool has_program_suffix(const std::string& path) {
    if (path.size() < 4) return false;
    std::string suffix = path.substr(path.size() - 4);
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == ".exe" || suffix == ".com";
}

}  // namespace

// The child gets its own process group, so that a Ctrl-C typed at our
// console does not reach it; only its ends of the two pipes are inherited.
std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::string* error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
        *error = "pipe: " + system_message(GetLastError());
        return nullptr;
    }
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) {
        *error = "pipe: " + system_message(GetLastError());
        CloseHandle(out_read);
        CloseHandle(out_write);
        return nullptr;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

    std::string command_line = quoted(program);
    for (const std::string& a : args) command_line += " " + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // The name without a suffix is looked up as NAME.exe, as the system does.
    BOOL started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
    DWORD why = GetLastError();
    CloseHandle(out_write);
    CloseHandle(in_read);
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(in_write);
        *error = program + ": " + system_message(why);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(number_of(process.hProcess), number_of(in_write), number_of(out_read)));
}

// The end of its standard input asks the child to end; one that does not is
// ended.
ChildProcess::~ChildProcess() {
    CloseHandle(native(in_fd_));
    if (WaitForSingleObject(native(pid_), kEndWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(native(pid_), 1);
        WaitForSingleObject(native(pid_), INFINITE);
    }
    CloseHandle(native(pid_));
    CloseHandle(native(out_fd_));
}

bool ChildProcess::read_line(std::string& line, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending_.erase(0, end + 1);
            return true;
        }
        // An anonymous pipe cannot be waited on: look at it every few
        // milliseconds until something is there.
        DWORD available = 0;
        if (!PeekNamedPipe(native(out_fd_), nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char buf[256];
        DWORD got = 0;
        DWORD want = available < sizeof buf ? available : static_cast<DWORD>(sizeof buf);
        if (!ReadFile(native(out_fd_), buf, want, &got, nullptr) || got == 0) return false;
        pending_.append(buf, got);
    }
}

// A program file, named with or without its .exe.
bool is_executable(const std::string& path) {
    if (path.empty()) return false;
    if (has_program_suffix(path)) return is_file(path);
    return is_file(path + ".exe");
}

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::string();
    std::string folders(path);
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(';', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "\\" + name;
            if (is_executable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

}  // namespace port

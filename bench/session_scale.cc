// What many idle TCP sessions cost one Linux process, and where it stops:
// opens sessions to one or more simulators in steps, and after each step
// prints the threads, address space, resident memory, mappings and open
// files of the process, the resident memory per session, and where the
// resident memory lies (anonymous mappings grouped by size). Then every
// open session answers a command and one LumoDisconnectAll closes them.
//   session_scale PORT[,PORT...] MAX [STEP [SECONDS [CONNECTORS]]]
// Session i talks to the i-th port, round robin. It stops at MAX sessions,
// at the first failed connect (its text is printed), or when SECONDS have
// passed. Run by scripts/run-session-scale, which starts the simulators.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "exports/lumo.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ProcessFigures {
    std::int64_t threads = 0;
    std::int64_t vm_kib = 0;
    std::int64_t rss_kib = 0;
    std::int64_t rss_anon_kib = 0;
    std::int64_t pte_kib = 0;
    std::int64_t mappings = 0;
    std::int64_t files = 0;
    std::int64_t heap_used_kib = 0;  // allocated and not freed, every arena
    std::int64_t heap_kib = 0;       // what the allocator holds for it
};

std::int64_t status_field(const std::string& text, const char* name) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name, 0) == 0) return std::atoll(line.c_str() + std::strlen(name));
    }
    return -1;
}

std::string read_all(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::int64_t count_entries(const char* folder) {
    std::int64_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n - 2;  // . and ..
}

// A descriptor kept back, so that the figures can still be read once the
// sessions have taken every other one.
int reserve_descriptor = -1;

void keep_reserve() {
    reserve_descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
}
void use_reserve() {
    if (reserve_descriptor >= 0) close(reserve_descriptor);
    reserve_descriptor = -1;
}

ProcessFigures measure() {
    ProcessFigures f;
    const std::string status = read_all("/proc/self/status");
    f.threads = status_field(status, "Threads:");
    f.vm_kib = status_field(status, "VmSize:");
    f.rss_kib = status_field(status, "VmRSS:");
    f.rss_anon_kib = status_field(status, "RssAnon:");
    f.pte_kib = status_field(status, "VmPTE:");
    const std::string maps = read_all("/proc/self/maps");
    f.mappings = std::count(maps.begin(), maps.end(), '\n');
    f.files = count_entries("/proc/self/fd") - 1;  // the folder's own descriptor
    const struct mallinfo2 heap = mallinfo2();
    f.heap_used_kib = static_cast<std::int64_t>((heap.uordblks + heap.hblkhd) / 1024);
    f.heap_kib = static_cast<std::int64_t>((heap.arena + heap.hblkhd) / 1024);
    return f;
}

// Resident memory by kind of mapping: anonymous mappings grouped by size
// (rounded to 4 KiB) and protection, named ones by name.
void print_resident_by_mapping() {
    std::ifstream smaps("/proc/self/smaps");
    struct Group {
        std::int64_t count = 0;
        std::int64_t rss_kib = 0;
    };
    std::map<std::string, Group> groups;
    std::string line;
    std::string key;
    while (std::getline(smaps, line)) {
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, perms) == 3 &&
            line.find(':') > line.find(' ')) {
            // A header: "start-end perms offset dev inode [name]".
            std::istringstream fields(line);
            std::string range, p, offset, dev, inode, name;
            fields >> range >> p >> offset >> dev >> inode;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            const std::int64_t kib = static_cast<std::int64_t>((end - start) / 1024);
            if (name.empty() || name[0] == '[') {
                key = (name.empty() ? std::string("anon ") : name + " ") + p + " " +
                      std::to_string(name.empty() ? kib : 0) + " KiB";
            } else {
                key = "files";
            }
            ++groups[key].count;
            continue;
        }
        if (line.rfind("Rss:", 0) == 0) groups[key].rss_kib += std::atoll(line.c_str() + 4);
    }
    std::vector<std::pair<std::string, Group>> sorted(groups.begin(), groups.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.rss_kib > b.second.rss_kib; });
    std::printf("  resident by mapping (kind, count, resident KiB, KiB each):\n");
    for (std::size_t i = 0; i < sorted.size() && i < 8; ++i) {
        const Group& g = sorted[i].second;
        std::printf(
            "    %-34s %7lld %9lld %8.1f\n", sorted[i].first.c_str(),
            static_cast<long long>(g.count), static_cast<long long>(g.rss_kib),
            g.count > 0 ? static_cast<double>(g.rss_kib) / static_cast<double>(g.count) : 0.0);
    }
}

void print_figures(const char* what, std::size_t sessions, const ProcessFigures& f,
                   const ProcessFigures& base) {
    const double n = sessions > 0 ? static_cast<double>(sessions) : 1.0;
    std::printf(
        "%s: %zu sessions; threads %lld; virtual %.1f GiB; resident %.1f MiB (anon %.1f); "
        "page tables %.1f MiB; mappings %lld; open files %lld\n",
        what, sessions, static_cast<long long>(f.threads),
        static_cast<double>(f.vm_kib) / (1024.0 * 1024.0), static_cast<double>(f.rss_kib) / 1024.0,
        static_cast<double>(f.rss_anon_kib) / 1024.0, static_cast<double>(f.pte_kib) / 1024.0,
        static_cast<long long>(f.mappings), static_cast<long long>(f.files));
    if (sessions == 0) return;
    std::printf(
        "  per session: resident %.1f KiB, virtual %.0f KiB, page tables %.2f KiB, "
        "mappings %.2f, threads %.2f, files %.2f; allocated %.1f KiB of %.1f KiB held\n",
        static_cast<double>(f.rss_kib - base.rss_kib) / n,
        static_cast<double>(f.vm_kib - base.vm_kib) / n,
        static_cast<double>(f.pte_kib - base.pte_kib) / n,
        static_cast<double>(f.mappings - base.mappings) / n,
        static_cast<double>(f.threads - base.threads) / n,
        static_cast<double>(f.files - base.files) / n,
        static_cast<double>(f.heap_used_kib - base.heap_used_kib) / n,
        static_cast<double>(f.heap_kib - base.heap_kib) / n);
}

std::vector<std::string> descriptors(const std::string& ports) {
    std::vector<std::string> out;
    std::istringstream list(ports);
    std::string port;
    while (std::getline(list, port, ',')) out.push_back("TCP 127.0.0.1 " + port + " 10000 1");
    return out;
}

std::string last_error() {
    char text[1024] = {};
    LumoGetLastError(nullptr, text, sizeof text);
    return text;
}

class Opener {
  public:
    Opener(std::vector<std::string> targets, int connectors, Clock::time_point deadline)
        : targets_(std::move(targets)), connectors_(connectors), deadline_(deadline) {}

    // Opens sessions until `total` are open, a connect fails or the time is
    // up; false when it stopped short.
    bool open_up_to(std::size_t total) {
        std::vector<std::thread> threads;
        std::atomic<std::size_t> next{sessions_.size()};
        for (int i = 0; i < connectors_; ++i) {
            threads.emplace_back([&] {
                for (;;) {
                    const std::size_t index = next++;
                    if (index >= total || failed_ || Clock::now() > deadline_) return;
                    void* session = nullptr;
                    const std::string& target = targets_[index % targets_.size()];
                    if (LumoConnect(target.c_str(), &session) != 0) {
                        std::lock_guard<std::mutex> hold(lock_);
                        if (!failed_) failure_ = last_error();
                        failed_ = true;
                        return;
                    }
                    std::lock_guard<std::mutex> hold(lock_);
                    sessions_.push_back(session);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        return sessions_.size() >= total;
    }
    const std::vector<void*>& sessions() const { return sessions_; }
    const std::string& failure() const { return failure_; }

  private:
    std::vector<std::string> targets_;
    int connectors_;
    Clock::time_point deadline_;
    std::mutex lock_;
    std::vector<void*> sessions_;
    std::atomic<bool> failed_{false};
    std::string failure_;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: session_scale PORT[,PORT...] MAX [STEP [SECONDS [CONNECTORS]]]\n");
        return 2;
    }
    const std::vector<std::string> targets = descriptors(argv[1]);
    const std::size_t max = std::strtoull(argv[2], nullptr, 10);
    const std::size_t step = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 5000;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 600;
    const int connectors = argc > 5 ? std::atoi(argv[5]) : 500;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // A first round opened and closed on as many connectors warms what a
    // host thread brings along (its allocator arena, the library's first use).
    {
        Opener warm(targets, connectors, deadline);
        warm.open_up_to(static_cast<std::size_t>(connectors));
        for (void* s : warm.sessions()) LumoDisconnect(s);
    }
    const ProcessFigures base = measure();
    print_figures("before", 0, base, base);
    keep_reserve();

    Opener opener(targets, connectors, deadline);
    const auto start = Clock::now();
    for (std::size_t total = std::min(step, max);; total = std::min(total + step, max)) {
        const bool full = opener.open_up_to(total);
        use_reserve();
        std::printf("[%.1f s] ", seconds_since(start));
        print_figures("open", opener.sessions().size(), measure(), base);
        print_resident_by_mapping();
        keep_reserve();
        if (!full || total >= max) break;
    }
    // Idle a while and look again: what the idle sessions touch over time.
    if (const char* idle = std::getenv("SESSION_SCALE_IDLE_SECONDS")) {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(idle)));
        use_reserve();
        std::printf("[%.1f s] ", seconds_since(start));
        print_figures("idle", opener.sessions().size(), measure(), base);
        keep_reserve();
    }
    if (!opener.failure().empty())
        std::printf("failed connect: \"%s\"\n", opener.failure().c_str());

    // Every open session answers a command, from as many threads as connected.
    const std::vector<void*>& sessions = opener.sessions();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> answered{0};
    const auto commands = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < connectors; ++i) {
            threads.emplace_back([&] {
                char response[256];
                for (std::size_t k = next++; k < sessions.size() && Clock::now() < deadline;
                     k = next++) {
                    if (LumoCommand(sessions[k], "type 7", response, sizeof response, 10000) == 0 &&
                        std::string(response) == "7\r\n")
                        ++answered;
                }
            });
        }
        for (std::thread& t : threads) t.join();
    }
    std::printf("answered a command: %zu of %zu in %.2f s\n", answered.load(), sessions.size(),
                seconds_since(commands));
    use_reserve();
    print_figures("after a command each", sessions.size(), measure(), base);
    print_resident_by_mapping();

    const auto closing = Clock::now();
    const bool closed = LumoDisconnectAll() == 0;
    std::printf("LumoDisconnectAll: %s in %.2f s\n", closed ? "0" : "-1", seconds_since(closing));
    return closed && answered == sessions.size() ? 0 : 1;
}

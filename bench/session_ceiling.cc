// How many sessions one 32-bit host holds: opens TCP sessions to a
// simulator until a connect fails (or MAX are open), has every open session answer a command,
// tries one connect more, checks that the open sessions still answer, and
// closes them all. Run under Wine by scripts/run-session-ceiling-win32, as
// session_ceiling.exe and as the large-address-aware session_ceiling_laa.exe.
//   session_ceiling HOST PORT [MAX]
// Prints the number of sessions, the text of the failed connect, and
// "ceiling: passed" when everything after it went as it should (exit 0).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exports/lumo.h"

namespace {

// A connect waits a second for the controller's greeting: several run at once.
constexpr int kConnectors = 8;

std::string last_error() {
    char text[1024] = {};
    LumoGetLastError(nullptr, text, sizeof text);
    return text;
}

bool answers(void* session, int n) {
    char response[4096] = {};
    const std::string command = "type " + std::to_string(n);
    return LumoCommand(session, command.c_str(), response, sizeof response, 10000) == 0 &&
           std::string(response) == std::to_string(n) + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: session_ceiling HOST PORT [MAX]\n");
        return 2;
    }
    const std::string descriptor = std::string("TCP ") + argv[1] + " " + argv[2] + " 10000 1";
    const int max = argc > 3 ? std::atoi(argv[3]) : 4000;

    std::mutex lock;
    std::vector<void*> sessions;
    std::string failure;
    std::atomic<bool> full{false};
    std::vector<std::thread> connectors;
    for (int i = 0; i < kConnectors; ++i) {
        connectors.emplace_back([&] {
            while (!full) {
                void* session = nullptr;
                if (LumoConnect(descriptor.c_str(), &session) != 0) {
                    std::lock_guard<std::mutex> hold(lock);
                    if (failure.empty()) failure = last_error();
                    full = true;
                    return;
                }
                std::lock_guard<std::mutex> hold(lock);
                sessions.push_back(session);
                if (static_cast<int>(sessions.size()) >= max) full = true;
            }
        });
    }
    for (std::thread& t : connectors) t.join();
    // The connectors' own stacks are free again: fill that room one by one.
    while (static_cast<int>(sessions.size()) < max) {
        void* session = nullptr;
        if (LumoConnect(descriptor.c_str(), &session) != 0) {
            failure = last_error();
            break;
        }
        sessions.push_back(session);
    }
    std::printf("sessions: %zu\nfailed connect: \"%s\"\n", sessions.size(), failure.c_str());

    bool passed = !failure.empty() || static_cast<int>(sessions.size()) >= max;
    int answered = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        answered += answers(sessions[i], static_cast<int>(i)) ? 1 : 0;
    std::printf("answered a command: %d\n", answered);
    passed = passed && answered == static_cast<int>(sessions.size());

    if (!failure.empty()) {
        void* one_more = nullptr;
        const bool refused = LumoConnect(descriptor.c_str(), &one_more) != 0;
        const std::string again = refused ? last_error() : std::string();
        std::printf("one more connect: %s\n",
                    refused ? ("failed: \"" + again + "\"").c_str() : "opened");
        passed = passed && refused && again == failure;
        if (!refused) LumoDisconnect(one_more);
    }
    if (!sessions.empty()) {
        const bool still = answers(sessions.front(), 1) && answers(sessions.back(), 2);
        std::printf("the open sessions still answer: %s\n", still ? "yes" : "no");
        passed = passed && still;
    }

    const bool closed = LumoDisconnectAll() == 0;
    std::printf("LumoDisconnectAll: %s\n", closed ? "0" : "-1");
    passed = passed && closed;
    std::printf("ceiling: %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}

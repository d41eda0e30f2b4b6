#include "tools/lumo/transfer_watch.h"

#include <chrono>

#include "port/console.h"
#include "tools/lumo/connection.h"
#include "tools/lumo/progress.h"

namespace lumo_tool {

namespace {

// A Ctrl-C is a flag set by the signal handler, which can wake nobody: it is
// looked at this often.
constexpr auto kLookEvery = std::chrono::milliseconds(20);
constexpr int kLooksPerTick = 50;

}  // namespace

TransferWatch::TransferWatch(Connection& connection, Progress& progress)
    : connection_(connection), progress_(progress) {
    // The watcher never takes a Ctrl-C itself: it stays the main thread's.
    port::InterruptsHeld held;
    thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

TransferWatch::~TransferWatch() {
    thread_.request_stop();
}

void TransferWatch::watch(std::stop_token stop) {
    std::unique_lock<std::mutex> guard(lock_);
    for (int looks = 1; !stop.stop_requested(); ++looks) {
        if (wake_.wait_for(guard, stop, kLookEvery, [] { return false; })) break;
        if (stop.stop_requested()) break;
        // The flag stays set: a question waiting for the person's answer
        // sees it and gives up, and the caller takes it afterwards.
        if (port::interrupt_pending()) {
            interrupted_ = true;
            connection_.close();
            return;
        }
        if (looks % kLooksPerTick == 0) progress_.tick();
    }
}

}  // namespace lumo_tool

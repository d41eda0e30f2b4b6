#include "tools/lumo/call_watch.h"

#include <chrono>

#include "port/console.h"

namespace lumo_tool {

namespace {

constexpr int kTickMs = 1000;

}  // namespace

CallWatch::CallWatch(std::function<void()> on_interrupt, std::function<void()> on_tick)
    : on_interrupt_(std::move(on_interrupt)), on_tick_(std::move(on_tick)) {
    // The watcher never takes a Ctrl-C itself: it stays the main thread's.
    port::InterruptsHeld held;
    thread_ = std::thread([this] { watch(); });
}

CallWatch::~CallWatch() {
    stop_ = true;
    port::wake_interrupt_wait();
    thread_.join();
}

void CallWatch::watch() {
    using Clock = std::chrono::steady_clock;
    auto next_tick = Clock::now() + std::chrono::milliseconds(kTickMs);
    while (!stop_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now()).count();
        // The flag stays set: a question waiting for the person's answer
        // sees it and gives up, and the caller takes it afterwards.
        const bool pressed = port::wait_for_interrupt(left > 0 ? static_cast<int>(left) : 0);
        if (stop_) break;
        if (pressed) {
            interrupted_ = true;
            on_interrupt_();
            return;
        }
        if (Clock::now() >= next_tick) {
            if (on_tick_) on_tick_();
            next_tick = Clock::now() + std::chrono::milliseconds(kTickMs);
        }
    }
}

}  // namespace lumo_tool

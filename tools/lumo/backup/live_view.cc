/*
 * Keeps a status block up to date on standard error from a thread of its own. Callers change the
 * map and the counters under the lock; the drawing thread builds its text under the same lock but
 * writes it after letting go, so a slow terminal does not hold them up. Each drawing moves the
 * cursor up by the line count of the last one and writes over it.
 */
#include "tools/lumo/backup/live_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "port/console.h"

namespace lumo_tool::backup {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
// Beyond these the view would scroll off a small terminal.
constexpr std::size_t kMostLines = 16;

}  // namespace

LiveView::LiveView(std::size_t total)
    : total_(total), drawer_([this](std::stop_token stop) { draw_loop(stop); }) {}

LiveView::~LiveView() {
    drawer_.request_stop();
    // The thread must have ended before wipe, or it could draw the block again afterwards, and
    // drawn_lines_ has no lock.
    drawer_.join();
    wipe();
}

void LiveView::update(const std::string& name, const char* phase, std::int64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    Line& line = running_[name];
    line.phase = phase;
    line.bytes = bytes;
}

void LiveView::finished(const std::string& name, bool failed) {
    std::lock_guard<std::mutex> hold(lock_);
    running_.erase(name);
    ++done_;
    if (failed) ++failed_;
}

void LiveView::draw_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        draw();
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate is never true, so the wait ends after the interval or at once on a stop
        // request.
        wake_.wait_for(hold, stop, kRedrawEvery, [] { return false; });
    }
}

void LiveView::wipe() {
    if (drawn_lines_ > 0)
        std::fprintf(stderr, "\x1b[%dA\r\x1b[J", drawn_lines_);
    else
        std::fprintf(stderr, "\r\x1b[J");
    std::fflush(stderr);
    drawn_lines_ = 0;
}

void LiveView::draw() {
    std::string text;
    auto width = static_cast<std::size_t>(std::max(port::terminal_columns() - 1, 20));
    auto add = [&](std::string line) {
        // A line that wrapped would fill two rows and make the cursor-up count too small. The
        // escape codes are added after the cut, so they stay whole.
        if (line.size() > width) line.resize(width);
        text += line + "\x1b[K\n";
    };
    int lines = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        add("backup: " + std::to_string(done_) + " of " + std::to_string(total_) + " done, " +
            std::to_string(failed_) + " failed, " + std::to_string(running_.size()) + " running");
        ++lines;
        std::size_t shown = 0;
        for (const auto& [name, line] : running_) {
            // With 20 running, 16 are shown and the next line says "... and 4 more".
            if (shown++ == kMostLines) {
                add("  ... and " + std::to_string(running_.size() - kMostLines) + " more");
                ++lines;
                break;
            }
            std::string row = "  " + name + "  " + line.phase;
            if (line.bytes > 0) row += " " + std::to_string(line.bytes) + " bytes";
            add(row);
            ++lines;
        }
    }
    std::string up = drawn_lines_ > 0 ? "\x1b[" + std::to_string(drawn_lines_) + "A\r" : "\r";
    std::fputs((up + text + "\x1b[J").c_str(), stderr);
    std::fflush(stderr);
    drawn_lines_ = lines;
}

}  // namespace lumo_tool::backup

/*
 * Shows on standard error how far a transfer has come, as a bar redrawn in place, as separate
 * lines or not at all. report() takes in positions and tick() only redraws the last one; both fall
 * silent once ended_ is set, by the end mark or by finish(). The public methods hold lock_ while
 * they work because two threads call them. draw() and clear() rely on that lock and must not take
 * it again, as std::mutex is not recursive.
 */
#include "tools/lumo/progress.h"

#include <cstdio>

#include "port/console.h"

namespace lumo_tool {

namespace {

constexpr int64_t kUnknownSizeStep = 64 * 1024;

std::string human_rate(double bytes_per_second) {
    char text[32];
    if (bytes_per_second >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytes_per_second / (1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytes_per_second / 1024.0);
    return text;
}

std::string human_time(double seconds) {
    char text[32];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        // The fraction is dropped, not rounded: 125.7 seconds give 2:05 min.
        long whole = static_cast<long>(seconds);
        std::snprintf(text, sizeof text, "%ld:%02ld min", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

Progress::Progress(std::string verb, Mode mode)
    : verb_(std::move(verb)), mode_(mode), start_(std::chrono::steady_clock::now()) {}

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::report(int32_t done, int32_t total) {
    std::lock_guard<std::mutex> guard(lock_);
    if (ended_ || mode_ == Mode::kQuiet) return;
    // The end mark removes the bar but prints no summary; finish() can still do that afterwards.
    if (done < 0) {
        clear();
        ended_ = true;
        return;
    }
    done_ = done;
    total_ = total > 0 ? total : 0;
    reported_ = true;
    if (mode_ == Mode::kBar) {
        draw();
        return;
    }
    if (done_ < next_line_at_) return;
    if (total_ > 0) {
        int percent = static_cast<int>(done_ * 100 / total_);
        std::fprintf(stderr, "%s %lld of %lld bytes (%d%%)\n", verb_.c_str(),
                     static_cast<long long>(done_), static_cast<long long>(total_), percent);
        // The start of the next tenth: at 250 of 1000 bytes percent is 25, so the next line waits
        // for (2 + 1) * 1000 / 10 = 300. At 100% the mark lies beyond the total, and a repeated
        // last report prints nothing.
        next_line_at_ = (percent / 10 + 1) * total_ / 10;
    } else {
        std::fprintf(stderr, "%s %lld bytes\n", verb_.c_str(), static_cast<long long>(done_));
        next_line_at_ = (done_ / kUnknownSizeStep + 1) * kUnknownSizeStep;
    }
}

void Progress::tick() {
    std::lock_guard<std::mutex> guard(lock_);
    if (mode_ == Mode::kBar && !ended_) draw();
}

void Progress::draw() {
    std::string line = verb_ + " ";
    char text[96];
    if (!reported_) {
        line += "... " + human_time(seconds());
    } else if (total_ > 0) {
        int percent = static_cast<int>(done_ * 100 / total_);
        // Keeps filled within width. Otherwise width - filled could turn negative, which as a
        // string length is a huge number.
        if (percent > 100) percent = 100;
        // 60 columns are kept for the text around the bar: 80 columns give a bar of 20, and below
        // 70 it is left out.
        int width = port::terminal_columns() - 60;
        if (width > 40) width = 40;
        if (width >= 10) {
            int filled = width * percent / 100;
            line += "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] ";
        }
        std::snprintf(text, sizeof text, "%3d%% %lld/%lld bytes ", percent,
                      static_cast<long long>(done_), static_cast<long long>(total_));
        line += text;
        line += human_rate(done_ / (seconds() > 0.0 ? seconds() : 1.0));
    } else {
        std::snprintf(text, sizeof text, "%lld bytes ", static_cast<long long>(done_));
        line += text;
        line += human_rate(done_ / (seconds() > 0.0 ? seconds() : 1.0));
    }
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
}

void Progress::interrupt() {
    std::lock_guard<std::mutex> guard(lock_);
    clear();
}

void Progress::finish(long long bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    // Set in quiet mode too, and before the summary, so that a late tick or report draws nothing
    // after it.
    ended_ = true;
    if (mode_ == Mode::kQuiet) return;
    clear();
    double taken = seconds();
    std::fprintf(stderr, "%s %lld bytes in %s, %s\n", verb_.c_str(), bytes,
                 human_time(taken).c_str(),
                 human_rate(taken > 0.0 ? static_cast<double>(bytes) / taken : 0.0).c_str());
}

}  // namespace lumo_tool

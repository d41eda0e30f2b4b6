/*
 * Turns the byte counts a transfer reports into a redrawn bar or occasional plain lines, then a
 * closing summary. report() stores the latest position and, by mode, goes on to draw() or line();
 * tick() redraws the bar from that stored position between reports. The public methods take one
 * mutex, and draw(), line() and clear() rely on it being held already. Once the end is seen,
 * reports and ticks print nothing more, but finish() still does.
 */
#include "tools/lumo/progress.h"

#include <cstdio>

#include "port/console.h"

namespace lumo_tool {

namespace {

// A person reads no faster; a redraw per reported block or line made a
// large save several times slower on a terminal than into a file.
constexpr auto kDrawEvery = std::chrono::milliseconds(100);
// A save's plain lines: its size is unknown, so tenths cannot be told.
constexpr auto kSaveLineEvery = std::chrono::seconds(3);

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
        // The fraction is cut, not rounded: 75.9 becomes 75 and prints as "1:15 min".
        long whole = static_cast<long>(seconds);
        std::snprintf(text, sizeof text, "%ld:%02ld min", whole / 60, whole % 60);
    }
    return text;
}

// Before the transfer has ended the controller may still refuse, or ask.
int percent_of(int64_t done, int64_t total) {
    // Callers check that total is above zero before dividing by it. With 1000 of 1000 the quotient
    // is 100 and is held at 99.
    int64_t percent = done * 100 / total;
    return static_cast<int>(percent > 99 ? 99 : percent);
}

}  // namespace

Progress::Progress(std::string verb, Mode mode)
    : verb_(std::move(verb)), mode_(mode), start_(Clock::now()), next_draw_(start_) {
    // A save's first line waits a full interval; a bar may draw on its first report.
    if (mode_ == Mode::kLines) next_draw_ = start_ + kSaveLineEvery;
}

double Progress::seconds(Clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
}

void Progress::report(int32_t done, int32_t total) {
    std::lock_guard<std::mutex> guard(lock_);
    if (ended_ || mode_ == Mode::kQuiet) return;
    if (done < 0) {
        clear();
        ended_ = true;
        return;
    }
    done_ = done;
    // Folds -1 and 0 into one value, so later code tests only total_ > 0.
    total_ = total > 0 ? total : 0;
    reported_ = true;
    // The position is stored before this check, so the first drawing after release() shows current
    // numbers.
    if (held_) return;
    const Clock::time_point now = Clock::now();
    if (mode_ == Mode::kBar) {
        if (now >= next_draw_) draw(now);
        return;
    }
    line(now);
}

void Progress::line(Clock::time_point now) {
    if (total_ > 0) {
        // The last tenth is the summary's.
        if (done_ < next_line_at_ || done_ >= total_) return;
        int percent = percent_of(done_, total_);
        std::fprintf(stderr, "%s %lld of %lld bytes (%d%%)\n", verb_.c_str(),
                     static_cast<long long>(done_), static_cast<long long>(total_), percent);
        // Moves to the next tenth above the current one, skipping tenths a large step jumped over:
        // 250 of 1000 is 25 %, so the next line comes at 300.
        next_line_at_ = (percent / 10 + 1) * total_ / 10;
        return;
    }
    if (now < next_draw_) return;
    // Cannot be zero: next_draw_ started one interval after start_, so the division below needs no
    // guard.
    const double taken = seconds(now);
    std::fprintf(stderr, "%s %lld bytes in %s, %s\n", verb_.c_str(), static_cast<long long>(done_),
                 human_time(taken).c_str(), human_rate(done_ / taken).c_str());
    next_draw_ = now + kSaveLineEvery;
}

void Progress::tick() {
    std::lock_guard<std::mutex> guard(lock_);
    if (mode_ == Mode::kBar && !ended_ && !held_) draw(Clock::now());
}

void Progress::draw(Clock::time_point now) {
    const double taken = seconds(now);
    // A drawing at the very start may find no time passed; dividing by 1.0 then avoids a division
    // by zero.
    const std::string rate = human_rate(done_ / (taken > 0.0 ? taken : 1.0));
    std::string line = verb_ + " ";
    char text[96];
    if (!reported_) {
        line += "... " + human_time(taken);
    } else if (total_ > 0) {
        int percent = percent_of(done_, total_);
        // Sixty columns are kept for the text: 80 columns leave a bar of 20, with 9 filled at 45
        // %. Below 10 the bar is dropped and the numbers stay.
        int width = port::terminal_columns() - 60;
        if (width > 40) width = 40;
        if (width >= 10) {
            int filled = width * percent / 100;
            line += "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] ";
        }
        std::snprintf(text, sizeof text, "%3d%% %lld/%lld bytes ", percent,
                      static_cast<long long>(done_), static_cast<long long>(total_));
        line += text + rate;
    } else {
        // Only a bar with a total could show how much is left.
        std::snprintf(text, sizeof text, "%lld bytes, ", static_cast<long long>(done_));
        line += text + rate + ", " + human_time(taken) + " (total not known)";
    }
    // Returns to the line's start and erases it, so a shorter text leaves no remains of a longer
    // one.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    drawn_ = true;
    next_draw_ = now + kDrawEvery;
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
    if (mode_ == Mode::kBar) next_draw_ = Clock::now();
}

void Progress::hold() {
    std::lock_guard<std::mutex> guard(lock_);
    clear();
    held_ = true;
}

void Progress::release() {
    std::lock_guard<std::mutex> guard(lock_);
    held_ = false;
    if (mode_ == Mode::kBar) next_draw_ = Clock::now();
}

void Progress::finish(long long bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    // Set even when quiet, and under the lock, so a tick from the other thread cannot draw after
    // the summary.
    ended_ = true;
    if (mode_ == Mode::kQuiet) return;
    clear();
    double taken = seconds(Clock::now());
    std::fprintf(stderr, "%s %lld bytes in %s, %s\n", verb_.c_str(), bytes,
                 human_time(taken).c_str(),
                 human_rate(taken > 0.0 ? static_cast<double>(bytes) / taken : 0.0).c_str());
}

}  // namespace lumo_tool

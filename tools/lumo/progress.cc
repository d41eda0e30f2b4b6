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

}  // namespace

Progress::Progress(std::string verb, bool bar)
    : verb_(std::move(verb)), bar_(bar), start_(std::chrono::steady_clock::now()) {}

double Progress::rate() const {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return seconds > 0.0 ? static_cast<double>(done_) / seconds : 0.0;
}

void Progress::report(int32_t done, int32_t total) {
    if (finished_) return;
    if (done < 0) {
        finish();
        return;
    }
    done_ = done;
    total_ = total > 0 ? total : 0;
    if (bar_) {
        draw();
        return;
    }
    if (done_ < next_line_at_) return;
    if (total_ > 0) {
        int percent = static_cast<int>(done_ * 100 / total_);
        std::printf("%s %lld of %lld bytes (%d%%)\n", verb_.c_str(), static_cast<long long>(done_),
                    static_cast<long long>(total_), percent);
        next_line_at_ = (percent / 10 + 1) * total_ / 10;
    } else {
        std::printf("%s %lld bytes\n", verb_.c_str(), static_cast<long long>(done_));
        next_line_at_ = (done_ / kUnknownSizeStep + 1) * kUnknownSizeStep;
    }
    std::fflush(stdout);
}

void Progress::draw() {
    std::string line = verb_ + " ";
    char text[96];
    if (total_ > 0) {
        int percent = static_cast<int>(done_ * 100 / total_);
        if (percent > 100) percent = 100;
        int width = port::terminal_columns() - 60;
        if (width > 40) width = 40;
        if (width >= 10) {
            int filled = width * percent / 100;
            line += "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] ";
        }
        std::snprintf(text, sizeof text, "%3d%% %lld/%lld bytes ", percent,
                      static_cast<long long>(done_), static_cast<long long>(total_));
    } else {
        std::snprintf(text, sizeof text, "%lld bytes ", static_cast<long long>(done_));
    }
    line += text + human_rate(rate());
    std::printf("\r\033[K%s", line.c_str());
    std::fflush(stdout);
    drawn_ = true;
}

void Progress::interrupt() {
    if (bar_ && drawn_) {
        std::printf("\r\033[K");
        std::fflush(stdout);
        drawn_ = false;
    }
}

void Progress::finish() {
    finished_ = true;
    interrupt();
    std::printf("%s %lld bytes, %s\n", verb_.c_str(), static_cast<long long>(done_),
                human_rate(rate()).c_str());
    std::fflush(stdout);
}

}  // namespace lumo_tool

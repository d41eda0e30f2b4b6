// Progress of a load or save, on standard error so that standard output
// carries the controller's output alone: a bar with bytes, percentage and
// rate on a terminal, plain lines anywhere else (one per tenth of a load's
// file; for a save, whose size nobody knows before its end, one every few
// seconds), nothing when quiet. Where the transfer reports no progress (the
// serial block protocol), the bar shows the time that has passed. The
// summary's count is the caller's, taken from the file itself.
//
// What it prints costs next to nothing beside the transfer: the bar is
// redrawn by time, a few times a second at most, however often the
// transfer reports. It never reads 100 % before the transfer ended: the
// controller may still ask a question after the last byte. While a question
// waits for the person (hold), nothing is drawn over it.
//
// The transfer's callbacks and the watcher's ticks come from two threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace lumo_tool {

class Progress {
  public:
    enum class Mode { kQuiet, kLines, kBar };

    Progress(std::string verb, Mode mode);

    // A progress report of the library: done bytes of total (-1 or 0: size
    // unknown); done -1 marks the end of the transfer.
    void report(int32_t done, int32_t total);
    // Now and then: redraws the bar with the time passed.
    void tick();
    // Clears the bar so that a line can be printed; the next report or tick
    // draws it again.
    void interrupt();
    // Clears the bar and draws nothing until release: a question is shown
    // and waits for the person.
    void hold();
    void release();
    // The summary: bytes moved in the time since the start.
    void finish(long long bytes);

  private:
    using Clock = std::chrono::steady_clock;

    void draw(Clock::time_point now);
    void line(Clock::time_point now);
    void clear();
    double seconds(Clock::time_point now) const;

    const std::string verb_;
    const Mode mode_;
    const Clock::time_point start_;
    std::mutex lock_;
    int64_t done_ = 0;
    int64_t total_ = 0;
    int64_t next_line_at_ = 0;     // a load's next tenth
    Clock::time_point next_draw_;  // the bar's next drawing, or a save's next line
    bool reported_ = false;        // the transfer reported a position
    bool drawn_ = false;
    bool held_ = false;
    bool ended_ = false;
};

}  // namespace lumo_tool

// Progress of a load or save, on standard error so that standard output
// carries the controller's output alone: a bar with bytes, percentage and
// rate on a terminal, plain lines (one per tenth of the file, or per 64 KiB
// when the size is unknown) anywhere else, nothing when quiet. Where the
// transfer reports no progress (the serial block protocol), the bar shows
// the time that has passed. The summary's count is the caller's, taken from
// the file itself.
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
    // Once a second or so: redraws the bar with the time passed.
    void tick();
    // Clears the bar so that a line can be printed; the next report redraws.
    void interrupt();
    // The summary: bytes moved in the time since the start.
    void finish(long long bytes);

  private:
    void draw();
    void clear();
    double seconds() const;

    const std::string verb_;
    const Mode mode_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex lock_;
    int64_t done_ = 0;
    int64_t total_ = 0;
    int64_t next_line_at_ = 0;
    bool reported_ = false;  // the transfer reported a position
    bool drawn_ = false;
    bool ended_ = false;
};

}  // namespace lumo_tool

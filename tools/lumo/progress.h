// Progress of a load or save: a bar with bytes, percentage and rate on a
// terminal, plain lines (one per tenth of the file, or per 64 KiB when the
// size is unknown) anywhere else.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lumo_tool {

class Progress {
  public:
    Progress(std::string verb, bool bar);

    // A progress report of the library: done bytes of total (-1 or 0: size
    // unknown); done -1 ends the transfer.
    void report(int32_t done, int32_t total);
    // Clears the bar so that a line can be printed; the next report redraws.
    void interrupt();

  private:
    void draw();
    void finish();
    double rate() const;

    std::string verb_;
    bool bar_;
    std::chrono::steady_clock::time_point start_;
    int64_t done_ = 0;
    int64_t total_ = 0;
    int64_t next_line_at_ = 0;
    bool drawn_ = false;
    bool finished_ = false;
};

}  // namespace lumo_tool

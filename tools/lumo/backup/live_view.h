// On a terminal, while a backup runs: one line per running controller with
// what it is doing, under a line that counts the finished ones; drawn on
// standard error (the report alone goes to standard output), redrawn in
// place a few times a second and wiped before the report is printed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace lumo_tool::backup {

class LiveView {
  public:
    explicit LiveView(std::size_t total);
    ~LiveView();  // wipes the view

    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    void update(const std::string& name, const char* phase, std::int64_t bytes);
    void finished(const std::string& name, bool failed);

  private:
    struct Line {
        std::string phase;
        std::int64_t bytes = 0;
    };
    void draw_loop(std::stop_token stop);
    void draw();
    void wipe();

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::map<std::string, Line> running_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    int drawn_lines_ = 0;  // only the drawing thread touches it
    std::jthread drawer_;  // last: stops before the rest goes
};

}  // namespace lumo_tool::backup

// The communication log file: a dated header per start, then the received
// text, with CR LF line ends on every platform.
#pragma once

#include <fstream>
#include <string>

namespace Zocc {

class CommLog {
  public:
    // Closes the file that is open, then opens path for appending and writes
    // the header. Returns false (the failed state) when the file cannot be
    // opened; what is written then is dropped.
    bool open(const char* path);
    // Closes the file; false when the log was in the failed state or the
    // close failed.
    bool close();
    bool good() const { return !stream_.fail(); }

    void put(char c);
    void write(const std::string& text);

  private:
    std::ofstream stream_;
};

}  // namespace Zocc

// The host's part of the controller's LOAD and SAVE dialogue, played over a
// bare socket: what the library does for a transfer, without the library.
//
// The controller asks with ENQ STX code [data] ETB; the host answers with
// STX code, a status in "%5d", the data of a read ('C') and ETB. A load
// serves 'A' (open), 'C' (read up to 2910 bytes, SUB at the end) and 'E'
// (close) from the host file; a save serves 'B' (create), 'D' (one line,
// no reply) and 'E'. The transfer ends with the controller's prompt.
#pragma once

#include <cstdio>
#include <string>

#include "bench/raw_terminal.h"

namespace bench {

class RawFileDialogue {
  public:
    // read_piece: the most bytes asked of one recv call (1 reads the way the
    // library's receiver does).
    RawFileDialogue(RawTerminal& terminal, int read_piece);
    ~RawFileDialogue();
    RawFileDialogue(const RawFileDialogue&) = delete;
    RawFileDialogue& operator=(const RawFileDialogue&) = delete;

    // "LOAD using.rcc" from, or "SAVE using.rcc" into, the host file path.
    // False when the connection or a file fails or the controller's status
    // line reports a problem.
    bool load(const std::string& path);
    bool save(const std::string& path);

  private:
    bool run(const std::string& command);
    void serve(const std::string& request);
    void reply(char code, int status, const std::string& data = std::string());

    RawTerminal& terminal_;
    int read_piece_;
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace bench

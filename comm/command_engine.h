// The command engine: sends a command line by line and collects the
// controller's response up to its prompt.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "comm/byte_channel.h"
#include "comm/recv_buffer.h"
#include "comm/results.h"
#include "comm/session_callbacks.h"
#include "port/mutex.h"
#include "port/thread_annotations.h"

namespace Zocc {

class Receiver;

class CommandEngine {
  public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Reads the lines the receiver stores in ring, writes through send, and
    // hands lines to owner's on_line in callback mode.
    CommandEngine(RecvBuffer& ring, const Receiver& receiver, ByteSink sink,
                  SessionCallbacks* owner);
    CommandEngine(const CommandEngine&) = delete;
    CommandEngine& operator=(const CommandEngine&) = delete;

    // Runs a command under the session mutex, keeping at most max_kept bytes
    // of the response (it still reads on to the prompt). A null command
    // drains the receive buffer. A deadline bounds the whole command besides
    // each wait: past it the command times out.
    CommandResult execute(const char* command, std::string* response, std::int32_t tmo,
                          bool use_callback, std::size_t max_kept, Deadline deadline)
        EXCLUDES(mutex_);

  private:
    // The command engine's steps. Each wait of a command line ends in one
    // of these: on to the next step, the command line done (prompt, control
    // byte, the callback's end, raw mode), or a time-out, which ends the
    // whole command.
    struct CommandRun;
    enum class LineEnd { kGoOn, kDone, kTimedOut };
    void discard_pending() REQUIRES(mutex_);
    void send_command_line(const std::string& command_line) REQUIRES(mutex_);
    // The next line from the ring within the command's time-out; false when
    // it ran out.
    bool next_line(CommandRun* run, std::string* line) REQUIRES(mutex_);
    LineEnd wait_for_echo(const std::string& command_line, CommandRun* run) REQUIRES(mutex_);
    LineEnd read_response(CommandRun* run) REQUIRES(mutex_);
    // A line handed to the callback or collected; false when the command
    // line is done.
    bool hand_to_callback(std::string* line, CommandRun* run) REQUIRES(mutex_);
    bool collect_line(std::string* line, CommandRun* run) REQUIRES(mutex_);
    static bool at_prompt(const std::string& line, CommandRun* run);
    void drain(std::string* response, bool use_callback) REQUIRES(mutex_);

    // Held for a whole command; the reader's side of the ring is the
    // engine's while it is held.
    port::RecursiveMutex mutex_;
    RecvBuffer& ring_;
    const Receiver& receiver_;
    const ByteSink send_;
    SessionCallbacks* const owner_;
};

}  // namespace Zocc

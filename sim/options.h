// How a simulated controller behaves: its listening address and the switches
// that make its terminal misbehave on purpose, so a host can be seen coping.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qorsim {

// When the terminal shows its prompt ">" and a blank.
enum class PromptMode {
    kAlways,         // after the login and after every command
    kNotAfterLogin,  // after every command, but not after the login
    kNever,          // never
};

// When the controller closes a connection on its own.
enum class DropPoint {
    kNever,
    kAtAccept,    // right after accepting it, before a byte is sent
    kMidLogin,    // after the login line, before the prompt
    kMidCommand,  // after the echo of a command and at most one line of its output
};

// Faults of the file-request dialogue of LOAD and SAVE.
enum class TransferFault {
    kNone,
    kSilent,   // after the first data block (LOAD) or line (SAVE), say nothing more
    kDrop,     // close the connection at the same point
    kReopen,   // ask to open the file a second time right after it was opened
    kNop,      // send an 'F' request before closing the file
    kNoClose,  // never ask to close the file
};

// Faults of the block protocol that LOAD and SAVE speak on a serial line;
// each strikes at the request Options::serial_fault_at of a transfer (0 the
// first) and, where the host may repeat, once unless it says twice.
enum class SerialFault {
    kNone,
    kBadCheck,           // the request's check byte is wrong once
    kBadCheckTwice,      // ... and wrong again in the repetition
    kBadComplement,      // the complement of the length's high byte is wrong once
    kLongFrame,          // the request is sent once as a 1500-byte frame
    kNakReply,           // the host's reply frame is refused once
    kNakReplyTwice,      // ... and refused again
    kNakEnq,             // the host's ENQ is answered with NAK
    kSilentBeforeFrame,  // after ENQ and the host's ACK, nothing more
    kSilentBeforeEot,    // after the acknowledged frame, nothing more
    kSilentBeforeAck,    // the host's ENQ is never answered
    kSilentAfterReply,   // the host's reply frame is never acknowledged
    kHangUp,             // the line goes away before the request
};

// A greeting with line ends and a ">" inside a line, as a controller's
// terminal prints before its first prompt.
extern const char kStockBanner[];

struct Options {
    // Where to listen; read once by Simulator::start.
    std::string listen_address = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free port

    // Bytes sent as soon as a connection is accepted, before the login.
    std::string banner;
    // Echo every command line (and typed answers) followed by CR LF.
    bool echo = true;
    // Echo each byte of a command line as it arrives, in a write of its own
    // (LF as CR LF), as a terminal does that echoes while the user types;
    // off, the whole line is echoed once it is complete.
    bool slow_echo = false;
    // Leave the coalescing of small writes on (no TCP_NODELAY on accepted
    // connections) and write a command's echo, its output and the prompt
    // each in a send of its own, as a terminal behind a plain relay does.
    // Read when a connection is accepted and before each command.
    bool coalesce = false;
    PromptMode prompt = PromptMode::kAlways;
    // Accept and record, but say nothing and run nothing.
    bool silent = false;
    // Pause before every output line, in milliseconds.
    int line_delay_ms = 0;
    // Send ">" and its blank in two writes with this pause between them;
    // 0 sends them in one write.
    int split_prompt_ms = 0;
    DropPoint drop = DropPoint::kNever;
    // A byte (BEL 0x07, DLE 0x10, SYN 0x16, ...) put at the start of the first
    // output line of every command; 0 for none.
    std::uint8_t control_code = 0;

    // LOAD and SAVE ask their confirmation questions; off, they go on as if
    // answered "yes" (an existing program is overwritten).
    bool questions = true;
    // How long the controller waits for a reply of the host to a file request.
    int reply_timeout_ms = 10000;
    TransferFault transfer_fault = TransferFault::kNone;
    // On a serial line: ask for the file data compressed ('C' and 'D' with
    // flag bit 3), and the block protocol's faults.
    bool compressed_transfer = false;
    SerialFault serial_fault = SerialFault::kNone;
    int serial_fault_at = 1;

    // Keep every byte received on every connection for received(); a long
    // running simulator turns this off so that closed connections are freed.
    bool record = true;
    // Told about connections and commands, from the connections' threads.
    std::function<void(const std::string&)> log;
};

}  // namespace qorsim

// The control bytes of the controller's terminal, and the blanking of the
// control bytes that must not reach a host as they are.
#pragma once

#include <string>

namespace Zocc {

inline constexpr char kStx = 0x02;  // opens a file request (after ENQ) or a frame
inline constexpr char kEot = 0x04;
inline constexpr char kEnq = 0x05;
inline constexpr char kAck = 0x06;
inline constexpr char kBel = 0x07;
inline constexpr char kLf = 0x0A;
inline constexpr char kCr = 0x0D;
inline constexpr char kDle = 0x10;
inline constexpr char kDc2 = 0x12;
inline constexpr char kDc4 = 0x14;
inline constexpr char kNak = 0x15;
inline constexpr char kSyn = 0x16;  // the controller asks for a CR LF
inline constexpr char kEtb = 0x17;  // ends a file request or its reply
inline constexpr char kEm = 0x19;
inline constexpr char kSub = 0x1A;  // the end of a file's data
inline constexpr char kPrompt = '>';

struct ControlScan {
    bool any = false;  // some control byte was blanked
    bool syn = false;  // one of them was SYN
};

// Turns the first DLE, BEL, DC2, DC4, SYN and EM of line each into a blank.
inline ControlScan blank_control_bytes(std::string* line) {
    ControlScan scan;
    for (char control : {kDle, kBel, kDc2, kDc4, kSyn, kEm}) {
        std::size_t at = line->find(control);
        if (at == std::string::npos) continue;
        (*line)[at] = ' ';
        scan.any = true;
        if (control == kSyn) scan.syn = true;
    }
    return scan;
}

// line with its control bytes blanked as above.
inline std::string blank_control_bytes(std::string line) {
    blank_control_bytes(&line);
    return line;
}

}  // namespace Zocc

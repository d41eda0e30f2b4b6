// The results of the session's protocols. Their numbers are what callers
// and the export layer see, and must not change.
#pragma once

#include <cstdint>

namespace Zocc {

// A command's outcome.
enum class CommandResult : std::int32_t {
    kOk = 0,
    kTimedOut = -1,  // the time-out ran out with nothing collected
    kPartial = -2,   // the time-out ran out after part of the response
};

// The failures of a transfer. Zero or more is success: the number of
// questions answered on the way.
enum class TransferResult : std::int32_t {
    kTimedOut = -1,      // the controller fell quiet, or the receiver ended
    kTransmission = -2,  // the command could not be run, or the dialogue broke off
    kFileFailed = -3,    // the last file request failed
};

// The failures of the serial block protocol besides those of every transfer.
enum class BlockResult : std::int32_t {
    kFileFailed = -3,      // the last request failed
    kCutOff = -1,          // a frame was cut off, or its command byte is 0x80 or above
    kQuietIdle = -10,      // quiet while idle
    kQuietInFrame = -514,  // quiet while a frame was awaited
    kBadTwice = -40,       // a request bad twice
    kRefusedTwice = -41,   // a reply refused twice
    kNoAckToEnq = -50,     // no answer to our ENQ
    kNoAckToReply = -51,   // no answer to a reply frame
    kNakToEnq = -61,       // our ENQ answered with NAK
};

constexpr std::int32_t to_int(CommandResult r) {
    return static_cast<std::int32_t>(r);
}
constexpr std::int32_t to_int(TransferResult r) {
    return static_cast<std::int32_t>(r);
}
constexpr std::int32_t to_int(BlockResult r) {
    return static_cast<std::int32_t>(r);
}

// The text a failed load or save reports to the host, for every negative
// transfer result (the block protocol's own failures read as fatal).
const char* transfer_failure_text(std::int32_t result, bool save);

}  // namespace Zocc

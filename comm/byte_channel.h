// How the session's parts reach the channel without holding the transport.
#pragma once

#include <cstdint>
#include <functional>

namespace Zocc {

// Reads at most len bytes into buf: the count read, or 0 or less once the
// channel has failed or ended.
using ByteSource = std::function<std::int32_t(void* buf, std::int32_t len)>;
// Waits up to ms for the channel to have something to read: 1 readable (or
// ended: the read tells), 0 not yet, negative failed.
using ReadableWait = std::function<std::int32_t(std::int32_t ms)>;
// Reads at most len bytes that arrive within ms (0: only what is waiting):
// the count, 0 when nothing came, or less than 0 once the channel has failed
// or ended.
using TimedByteSource = std::function<std::int32_t(void* buf, std::int32_t len, std::int32_t ms)>;
// What the receiver needs of a channel that a waiting caller reads too.
struct SharedChannel {
    // The receiver thread's wait between reads.
    ReadableWait wait;
    // One read bounded in time, by whoever holds the reader token.
    TimedByteSource read;
    // Muted while a caller reads the channel: the receiver thread's wait
    // then need not be woken by the bytes the caller is waiting for.
    std::function<void(bool muted)> mute_wait;
};
// Writes len bytes of data: the count sent, or a negative value.
using ByteSink = std::function<std::int32_t(const void* data, std::int32_t len)>;

}  // namespace Zocc

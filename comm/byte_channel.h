// How the session's parts reach the channel without holding the transport.
#pragma once

#include <cstdint>
#include <functional>

namespace Zocc {

// Reads at most len bytes into buf: the count read, or 0 or less once the
// channel has failed or ended.
using ByteSource = std::function<std::int32_t(void* buf, std::int32_t len)>;
// Writes len bytes of data: the count sent, or a negative value.
using ByteSink = std::function<std::int32_t(const void* data, std::int32_t len)>;

}  // namespace Zocc

#include "comm/recv_buffer.h"

#include <chrono>
#include <cstring>

namespace Zocc {

namespace {
constexpr std::uint16_t kEnq = 0x0005;
}

RecvBuffer::RecvBuffer() : cells_(new std::uint16_t[kCapacity]()) {}

bool RecvBuffer::full() const {
    std::uint32_t head = head_.load(std::memory_order_relaxed);
    return ((head + 1) & kMask) == tail_.load(std::memory_order_acquire);
}

bool RecvBuffer::empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed);
}

std::uint32_t RecvBuffer::size() const {
    return (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed)) & kMask;
}

bool RecvBuffer::put(std::uint16_t cell) {
    if (full()) return false;
    std::uint32_t head = head_.load(std::memory_order_relaxed);
    cells_[head] = cell;
    head_.store((head + 1) & kMask, std::memory_order_release);
    return true;
}

std::int32_t RecvBuffer::take_line(std::uint8_t* dst, std::uint32_t max, bool* ended) {
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    std::uint32_t head = head_.load(std::memory_order_acquire);
    std::uint32_t n = 0;
    bool line_end = false;
    while (n < max && tail != head && !line_end) {
        std::uint16_t cell = cells_[tail];
        tail = (tail + 1) & kMask;
        line_end = (cell & 0xFF00) != 0;
        if (cell != kBreak) dst[n++] = static_cast<std::uint8_t>(cell & 0xFF);
    }
    tail_.store(tail, std::memory_order_release);
    if (ended != nullptr) *ended = line_end;
    return static_cast<std::int32_t>(n);
}

std::int32_t RecvBuffer::get(std::uint8_t* dst, std::uint32_t max, std::int32_t tmo,
                             bool* timeouted) {
    if (tmo < 0) tmo = 60000;
    bool released =
        tmo == 0 ? sem_.try_acquire() : sem_.try_acquire_for(std::chrono::milliseconds(tmo));
    *timeouted = tmo != 0 && !released;
    if (empty()) return -1;
    // A frame still arriving is not handed out piecemeal after a time-out.
    if (*timeouted && cells_[tail_.load(std::memory_order_relaxed)] == kEnq) return -1;
    bool ended = false;
    std::int32_t n = take_line(dst, max, &ended);
    // A piece of a line too long for one read used up the release of that
    // line's end, which is still ahead: hand it back, so that the rest is
    // read at once and not only when a later wait runs out.
    if (released && !ended) sem_.release();
    return n;
}

std::int32_t RecvBuffer::get(std::string* line, std::int32_t tmo, bool* timeouted) {
    std::uint8_t buf[kLineMax + 1];
    std::int32_t n = get(buf, kLineMax, tmo, timeouted);
    if (n >= 0) {
        const void* nul = std::memchr(buf, 0, static_cast<std::size_t>(n));
        std::size_t len = nul != nullptr ? static_cast<const std::uint8_t*>(nul) - buf
                                         : static_cast<std::size_t>(n);
        line->assign(reinterpret_cast<const char*>(buf), len);
    }
    return n;
}

}  // namespace Zocc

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

std::int32_t RecvBuffer::take_line(std::uint8_t* dst, std::uint32_t max) {
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    std::uint32_t head = head_.load(std::memory_order_acquire);
    std::uint32_t n = 0;
    while (n < max && tail != head) {
        std::uint16_t cell = cells_[tail];
        tail = (tail + 1) & kMask;
        if (cell == kBreak) break;
        dst[n++] = static_cast<std::uint8_t>(cell & 0xFF);
        if ((cell & 0xFF00) != 0) break;
    }
    tail_.store(tail, std::memory_order_release);
    return static_cast<std::int32_t>(n);
}

bool RecvBuffer::line_complete() const {
    std::uint32_t head = head_.load(std::memory_order_acquire);
    for (std::uint32_t i = tail_.load(std::memory_order_relaxed); i != head; i = (i + 1) & kMask) {
        if ((cells_[i] & 0xFF00) != 0) return true;
    }
    return false;
}

std::int32_t RecvBuffer::get(std::uint8_t* dst, std::uint32_t max, std::int32_t tmo,
                             bool* timeouted) {
    if (tmo < 0) tmo = 60000;
    bool released =
        tmo == 0 ? sem_.try_acquire() : sem_.try_acquire_for(std::chrono::milliseconds(tmo));
    *timeouted = tmo != 0 && !released;
    if (empty()) return -1;
    // A frame still arriving is not handed out piecemeal after a time-out. A
    // complete one is: its release may have gone to the rest of a line that
    // was too long for one read.
    if (*timeouted && cells_[tail_.load(std::memory_order_relaxed)] == kEnq && !line_complete())
        return -1;
    return take_line(dst, max);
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

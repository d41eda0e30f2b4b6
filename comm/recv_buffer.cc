#include "comm/recv_buffer.h"

#include <chrono>
#include <cstring>

#include "comm/control_bytes.h"

namespace Zocc {

// The cells are left uninitialised: a cell is read only after the receiver
// wrote it, and pages never written stay out of resident memory, so an idle
// session costs a few pages of its ring, not 2 MiB.
RecvBuffer::RecvBuffer() : cells_(std::make_unique_for_overwrite<std::uint16_t[]>(kCapacity)) {}

bool RecvBuffer::full() const {
    return free_cells() == 0;
}

std::uint32_t RecvBuffer::free_cells() const {
    std::uint32_t head = head_.load(std::memory_order_relaxed);
    std::uint32_t tail = tail_.load(std::memory_order_acquire);
    return (tail - head - 1) & kMask;
}

bool RecvBuffer::empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed);
}

std::uint32_t RecvBuffer::peek_unfinished(std::uint8_t* dst, std::uint32_t max) const {
    if (has_release()) return 0;
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint32_t head = head_.load(std::memory_order_acquire);
    std::uint32_t n = 0;
    for (; n < max && tail != head; tail = (tail + 1) & kMask) {
        std::uint16_t cell = cells_[tail];
        if ((cell & 0xFF00) != 0) return 0;  // its line ends: a release follows
        dst[n++] = static_cast<std::uint8_t>(cell);
    }
    return n;
}

std::uint32_t RecvBuffer::size() const {
    return (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed)) & kMask;
}

// The writer adds to the count and then looks for a sleeping reader; the
// reader announces itself and then looks at the count. Both steps are
// sequentially consistent, so at least one side sees the other: either the
// reader finds the release, or the writer finds the reader and wakes it under
// the lock the reader sleeps on. A writer with nobody waiting takes no lock
// and makes no system call.
void RecvBuffer::release(std::uint32_t n) {
    if (n == 0) return;
    releases_.fetch_add(n, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) wake_reader();
}

// Taking the lock once makes sure that a reader that announced itself is
// asleep (or has seen the count); waking it after the lock is let go spares
// it waking only to wait for that lock.
void RecvBuffer::wake_reader() {
    { port::LockGuard<port::Mutex> lock(wait_lock_); }
    wake_.notify_all();
}

void RecvBuffer::mark_ended() {
    ended_.store(true, std::memory_order_seq_cst);
    wake_reader();
}

bool RecvBuffer::try_take_release() {
    std::uint32_t n = releases_.load(std::memory_order_acquire);
    while (n != 0) {
        if (releases_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

bool RecvBuffer::acquire(std::int32_t tmo) {
    if (try_take_release()) return true;
    if (tmo == 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tmo);
    // The reader reads the channel itself rather than sleeping until the
    // receiver thread has read it and woken it.
    RingFiller* filler = filler_.load(std::memory_order_acquire);
    if (filler != nullptr && filler->fill_until(deadline)) return try_take_release();
    port::LockGuard<port::Mutex> lock(wait_lock_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    bool taken = false;
    for (;;) {
        if (try_take_release()) {
            taken = true;
            break;
        }
        // Nothing more can come: what the time-out would give, at once.
        if (ended_.load(std::memory_order_seq_cst)) break;
        if (wake_.wait_until(wait_lock_, deadline) == std::cv_status::timeout) {
            taken = try_take_release();
            break;
        }
    }
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
    return taken;
}

std::int32_t RecvBuffer::take_line(std::uint8_t* dst, std::uint32_t max, bool* ended) {
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    std::uint32_t head = head_.load(std::memory_order_acquire);
    std::uint32_t n = 0;
    bool line_end = false;
    while (n < max && tail != head && !line_end) {
        // The cells up to head or to the ring's end lie side by side: copy
        // the bytes inside the line from them without a wrap per cell.
        std::uint32_t adjacent = (tail < head ? head : kCapacity) - tail;
        std::uint32_t take = adjacent < max - n ? adjacent : max - n;
        const std::uint16_t* cells = cells_.get() + tail;
        std::uint32_t i = 0;
        while (i < take && (cells[i] & 0xFF00) == 0) {
            dst[n + i] = static_cast<std::uint8_t>(cells[i]);
            ++i;
        }
        n += i;
        if (i < take) {
            std::uint16_t cell = cells[i++];
            line_end = true;
            if (cell != kBreak) dst[n++] = static_cast<std::uint8_t>(cell & 0xFF);
        }
        tail = (tail + i) & kMask;
    }
    tail_.store(tail, std::memory_order_release);
    if (n > 0 || line_end) line_start_.store(line_end, std::memory_order_relaxed);
    if (ended != nullptr) *ended = line_end;
    return static_cast<std::int32_t>(n);
}

std::int32_t RecvBuffer::get(std::uint8_t* dst, std::uint32_t max, std::int32_t tmo,
                             bool* timeouted, bool* line_ended) {
    if (tmo < 0) tmo = 60000;
    bool released = acquire(tmo);
    *timeouted = tmo != 0 && !released;
    if (empty()) return -1;
    // A frame still arriving is not handed out piecemeal after a time-out.
    if (*timeouted && cells_[tail_.load(std::memory_order_relaxed)] == kEnq) return -1;
    bool ended = false;
    std::int32_t n = take_line(dst, max, &ended);
    if (line_ended != nullptr) *line_ended = ended;
    // The receiver hands a long line over in pieces of kLineMax; a reader
    // that takes less than that leaves part of its piece behind: hand the
    // release back, so that the rest is read at once.
    if (released && !ended && max < kLineMax && n == static_cast<std::int32_t>(max)) release(1);
    return n;
}

std::int32_t RecvBuffer::get(std::string* line, std::int32_t tmo, bool* timeouted,
                             bool* line_ended) {
    std::uint8_t buf[kLineMax + 1];
    bool ended = false;
    std::int32_t n = get(buf, kLineMax, tmo, timeouted, &ended);
    if (n < 0) return n;
    if (line_ended != nullptr) *line_ended = ended;
    assign_text(line, buf, static_cast<std::size_t>(n), ended);
    return n;
}

void RecvBuffer::assign_text(std::string* line, const std::uint8_t* bytes, std::size_t len,
                             bool ended) {
    const void* nul = std::memchr(bytes, 0, len);
    if (nul == nullptr) {
        line->assign(reinterpret_cast<const char*>(bytes), len);
        return;
    }
    // A received NUL cuts the line's text there, but the line keeps its end
    // (the final byte, and a CR right before an LF), so that the next line
    // is not joined to it.
    auto cut = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes);
    line->assign(reinterpret_cast<const char*>(bytes), cut);
    if (ended && len > cut + 1) {
        std::uint8_t last = bytes[len - 1];
        if (last == '\n' && len >= cut + 3 && bytes[len - 2] == kCr) line->push_back('\r');
        line->push_back(static_cast<char>(last));
    }
}

}  // namespace Zocc

// The per-session ring of received bytes, already divided into lines.
//
// One writer (the receiver thread) and one reader at a time; the cells need
// no lock. Each cell holds a byte in its low half; a nonzero high half marks
// the byte that ends a line, and kBreak ends a line without a byte. A count
// of hand-overs (one per completed line, or per piece of a long line) lets a
// reader wait for the next line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "port/mutex.h"

namespace Zocc {

// Fills the ring on the thread of a reader that would otherwise sleep until
// the receiver thread has stored its line.
class RingFiller {
  public:
    // Returns once a line has been handed over, the deadline has passed or
    // the channel has ended; false when it cannot read now (the reader then
    // waits for the receiver thread as before).
    virtual bool fill_until(std::chrono::steady_clock::time_point deadline) = 0;

  protected:
    ~RingFiller() = default;
};

class RecvBuffer {
  public:
    static constexpr std::uint32_t kCapacity = 0x100000;  // cells; holds kCapacity - 1
    static constexpr std::uint32_t kMask = kCapacity - 1;
    static constexpr std::uint16_t kLineEnd = 0xFF00;  // | byte: the last byte of a line
    static constexpr std::uint16_t kBreak = 0xF000;    // ends a line, delivers no byte
    static constexpr std::uint32_t kLineMax = 4095;    // the text form's maximum

    RecvBuffer();
    RecvBuffer(const RecvBuffer&) = delete;
    RecvBuffer& operator=(const RecvBuffer&) = delete;

    // Writer side. put stores nothing and returns false when the ring is full.
    bool put(std::uint16_t cell) {
        if (!has_room()) return false;
        std::uint32_t head = head_.load(std::memory_order_relaxed);
        cells_[head] = cell;
        head_.store((head + 1) & kMask, std::memory_order_release);
        --known_free_;
        return true;
    }
    // For the writer only: whether put would store (n cells), without
    // touching the reader's index as long as room is known to be left.
    bool has_room(std::uint32_t n = 1) {
        if (known_free_ < n) known_free_ = free_cells();
        return known_free_ >= n;
    }
    // For the writer only, after has_room(n): stores n bytes inside a line.
    void put_bytes(const std::uint8_t* bytes, std::uint32_t n) {
        std::uint32_t head = head_.load(std::memory_order_relaxed);
        // In at most two runs of adjacent cells, each a plain widening copy.
        std::uint32_t first = n < kCapacity - head ? n : kCapacity - head;
        std::uint16_t* cells = cells_.get();
        for (std::uint32_t i = 0; i < first; ++i) cells[head + i] = bytes[i];
        for (std::uint32_t i = first; i < n; ++i) cells[i - first] = bytes[i];
        head_.store((head + n) & kMask, std::memory_order_release);
        known_free_ -= n;
    }
    // Any thread.
    bool full() const;
    std::uint32_t free_cells() const;
    // Hands n completed lines over at once; wakes the reader only when it waits.
    void release(std::uint32_t n);
    void release_line() { release(1); }
    // The channel has ended: from now on no wait lasts; a reader gets at once
    // what its time-out would have given it.
    void mark_ended();
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // Whether a line has been handed over and not yet taken.
    bool has_release() const { return releases_.load(std::memory_order_acquire) != 0; }
    // Who reads the channel for a waiting reader (null: nobody, the reader
    // sleeps until the receiver thread hands a line over). Set before the
    // first reader waits; must outlive every reader.
    void set_filler(RingFiller* filler) { filler_.store(filler, std::memory_order_release); }

    // Reads at most one line, waiting up to tmo ms (negative: 60000, 0: no
    // wait) for a completed line. Returns the bytes copied, or -1 when the
    // ring is empty or a timed-out wait meets a pending ENQ.
    //
    // A line longer than a read takes arrives in pieces, and so does a line
    // taken before its end came in (after a time-out). line_ended tells the
    // reader whether the piece ended its line: only a piece read after one
    // that did starts a line, so only such a piece can be a prompt or the
    // start of a frame.
    std::int32_t get(std::uint8_t* dst, std::uint32_t max, std::int32_t tmo, bool* timeouted,
                     bool* line_ended = nullptr);
    // The text form: up to kLineMax bytes, cut at the first NUL (the line's
    // end is kept); line is left as it was on -1.
    std::int32_t get(std::string* line, std::int32_t tmo, bool* timeouted,
                     bool* line_ended = nullptr);
    // For the reader: whether the next piece read begins a line. It follows
    // every read, whoever made it, so a reader that takes over from another
    // (the engine after a transfer) knows where it stands.
    bool at_line_start() const { return line_start_.load(std::memory_order_relaxed); }
    // For the reader that has thrown away everything pending: what comes
    // next is read as a new line, whatever the last piece thrown away was,
    // and the writer stores it as one (a request frame a failed dialogue
    // left without its end ends there).
    void start_afresh() {
        line_start_.store(true, std::memory_order_relaxed);
        fresh_line_.store(true, std::memory_order_release);
    }
    // For the writer: whether the reader has started afresh since the last
    // call.
    bool take_fresh_line() {
        return fresh_line_.load(std::memory_order_relaxed) &&
               fresh_line_.exchange(false, std::memory_order_acquire);
    }
    // The text a piece of n bytes read by the byte form stands for in the
    // text form.
    static void assign_text(std::string* line, const std::uint8_t* bytes, std::size_t n,
                            bool line_ended);

    // For the reader: the bytes of a line whose end has not come, as far as
    // they are there, up to max, without taking them; 0 when a completed
    // line waits (or is about to be handed over) or nothing is there.
    std::uint32_t peek_unfinished(std::uint8_t* dst, std::uint32_t max) const;

    // Drain helpers: take a pending release without waiting, and take one
    // line out as get does, without touching the count.
    bool try_take_release();
    bool empty() const;
    std::uint32_t size() const;  // cells held
    // ended tells whether the read took a cell that ends a line.
    std::int32_t take_line(std::uint8_t* dst, std::uint32_t max, bool* ended = nullptr);

  private:
    void wake_reader();
    // Waits up to tmo ms (0: not at all) for a release and takes it.
    bool acquire(std::int32_t tmo);

    // The writer's and the reader's indices on cache lines of their own, so
    // that neither side's stores slow the other's loads.
    std::unique_ptr<std::uint16_t[]> cells_;
    alignas(64) std::atomic<std::uint32_t> head_{0};  // next cell to write; the writer's
    std::uint32_t known_free_ = 0;  // the writer's: cells free at least, without looking
    alignas(64) std::atomic<std::uint32_t> tail_{0};  // next cell to read; the reader's
    std::atomic<bool> line_start_{true};              // the reader's: tail begins a line
    std::atomic<bool> fresh_line_{false};             // the reader's word to the writer

    alignas(64) std::atomic<std::uint32_t> releases_{0};  // lines handed over, not yet taken
    std::atomic<std::uint32_t> waiters_{0};               // readers asleep, or about to be
    std::atomic<bool> ended_{false};
    std::atomic<RingFiller*> filler_{nullptr};
    // The sleeping reader's; the counts above are atomics, read without it.
    port::Mutex wait_lock_;
    port::CondVar wake_;
};

}  // namespace Zocc

// The per-session ring of received bytes, already divided into lines.
//
// One writer (the receiver thread) and one reader at a time; no lock. Each
// cell holds a byte in its low half; a nonzero high half marks the byte that
// ends a line, and kBreak ends a line without a byte. The semaphore counts
// completed lines so that a reader can wait for the next one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>

namespace Zocc {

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
    bool put(std::uint16_t cell);
    bool full() const;
    void release_line() { sem_.release(); }

    // Reads at most one line, waiting up to tmo ms (negative: 60000, 0: no
    // wait) for a completed line. Returns the bytes copied, or -1 when the
    // ring is empty or a timed-out wait meets a pending ENQ.
    std::int32_t get(std::uint8_t* dst, std::uint32_t max, std::int32_t tmo, bool* timeouted);
    // The text form: up to kLineMax bytes, cut at the first NUL; line is left
    // as it was on -1.
    std::int32_t get(std::string* line, std::int32_t tmo, bool* timeouted);

    // Drain helpers: take a pending release without waiting, and take one
    // line out as get does, without touching the semaphore.
    bool try_take_release() { return sem_.try_acquire(); }
    bool empty() const;
    std::uint32_t size() const;  // cells held
    // ended tells whether the read took a cell that ends a line.
    std::int32_t take_line(std::uint8_t* dst, std::uint32_t max, bool* ended = nullptr);

  private:
    std::unique_ptr<std::uint16_t[]> cells_;
    std::atomic<std::uint32_t> head_{0};  // next cell to write; the writer's
    std::atomic<std::uint32_t> tail_{0};  // next cell to read; the reader's
    std::counting_semaphore<kCapacity + 1> sem_{0};
};

}  // namespace Zocc

// A controller that speaks in turns: its output is a list of segments, the
// first sent at once, each further one only after the library has sent its
// next command line (a send that ends with LF and is not the CR LF a SYN asks
// for). A send that opens a segment returns only once the receiver has
// stored the whole segment (or the channel has ended), so what the library
// reads next does not depend on thread timing. After the last segment the
// channel ends. Everything the library sends is kept.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/commu.h"
#include "comm/rcc_commu.h"
#include "comm/term_transfer.h"

namespace lumo_fuzz {

class ScriptedPeer : public Zocc::CCommuImpl {
  public:
    // Each recv hands over at most the next length of `splits` bytes (taken
    // in turn, 0 read as 1).
    ScriptedPeer(Zocc::CCommu* session_owner, std::vector<std::string> segments, std::string splits)
        : CCommuImpl(nullptr, session_owner),
          segments_(std::move(segments)),
          splits_(std::move(splits)) {}
    ~ScriptedPeer() override {
        shut_channel();
        join_receiver();
    }

    std::int32_t connect() override {
        start_receiver();
        return 0;
    }
    std::int32_t transfer(bool save) override {
        return Zocc::term_transfer(transfer_context(), save);
    }

    std::int32_t send(const void* data, std::int32_t len) override {
        const char* bytes = static_cast<const char*>(data);
        std::unique_lock<std::mutex> lock(mutex_);
        sent_.append(bytes, static_cast<std::size_t>(len));
        const bool next_turn = len > 0 && bytes[len - 1] == '\n' && !(len == 2 && bytes[0] == '\r');
        if (!next_turn || released_ >= segments_.size()) return len;
        ++released_;
        changed_.notify_all();
        // Until the receiver waits for more with everything released taken,
        // or the channel has ended.
        changed_.wait(lock, [&] { return closed_ || (idle_ && caught_up()); });
        return len;
    }

    std::int32_t recv(void* buf, std::int32_t len) override {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (closed_ || len <= 0) return 0;
            if (!caught_up()) break;
            if (released_ >= segments_.size()) {
                closed_ = true;  // the script is over: the channel ends
                changed_.notify_all();
                return 0;
            }
            idle_ = true;
            changed_.notify_all();
            changed_.wait(lock);
            idle_ = false;
        }
        const std::string& segment = segments_[segment_];
        std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(len), segment.size() - offset_);
        if (!splits_.empty()) {
            std::size_t piece = static_cast<std::uint8_t>(splits_[split_at_++ % splits_.size()]);
            n = std::min(n, std::max<std::size_t>(piece, 1));
        }
        std::memcpy(buf, segment.data() + offset_, n);
        offset_ += n;
        return static_cast<std::int32_t>(n);
    }

    void shut_channel() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    // Waits until the receiver has stored the first segment (or ended).
    void wait_for_first_segment() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || (idle_ && caught_up()); });
    }

    std::string sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

  private:
    // Whether every released byte has been read; moves on to the next
    // segment when the current one is done.
    bool caught_up() {
        while (segment_ < released_ && offset_ >= segments_[segment_].size()) {
            ++segment_;
            offset_ = 0;
        }
        return segment_ >= released_;
    }

    const std::vector<std::string> segments_;
    const std::string splits_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t released_ = 1;  // segments the library may read
    std::size_t segment_ = 0;   // the segment being read and the offset in it
    std::size_t offset_ = 0;
    std::size_t split_at_ = 0;
    bool idle_ = false;  // the receiver waits in recv for a segment
    bool closed_ = false;
    std::string sent_;
};

}  // namespace lumo_fuzz

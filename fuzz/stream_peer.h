// A controller whose whole output is known in advance: the session reads it
// from memory in pieces of varying length, then sees the channel end. What
// the session sends is kept, so a target can look at its answers. Shared,
// a reader that waits for a line reads the pieces itself, taking turns with
// the receiver thread as over TCP.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "comm/commu.h"
#include "comm/rcc_commu.h"
#include "comm/term_transfer.h"

namespace lumo_fuzz {

class StreamPeer : public Zocc::CCommuImpl {
  public:
    // Each recv hands over at most the next length of `splits` bytes (taken
    // in turn, 0 read as 1); without splits a recv takes what it asks for.
    StreamPeer(Zocc::CCommu* session_owner, std::string output, std::string splits,
               bool shared = false)
        : CCommuImpl(nullptr, session_owner),
          output_(std::move(output)),
          splits_(std::move(splits)),
          shared_(shared) {}
    ~StreamPeer() override { join_receiver(); }

    std::int32_t connect() override {
        start_receiver();
        return 0;
    }
    std::int32_t transfer(bool save) override {
        return Zocc::term_transfer(transfer_context(), save);
    }
    std::int32_t send(const void* data, std::int32_t len) override {
        std::lock_guard<std::mutex> lock(sent_lock_);
        sent_.append(static_cast<const char*>(data), static_cast<std::size_t>(len));
        return len;
    }
    std::int32_t recv(void* buf, std::int32_t len) override {
        if (read_ >= output_.size() || len <= 0) return 0;
        std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(len), output_.size() - read_);
        if (!splits_.empty()) {
            std::size_t piece = static_cast<std::uint8_t>(splits_[split_at_++ % splits_.size()]);
            n = std::min(n, std::max<std::size_t>(piece, 1));
        }
        std::memcpy(buf, output_.data() + read_, n);
        read_ += n;
        return static_cast<std::int32_t>(n);
    }

    bool waits_without_reading() const override { return shared_; }
    // Always something to read, or the end: the read tells which (and the
    // wait need not look at what only the token's holder may touch).
    std::int32_t wait_readable(std::int32_t) override { return 1; }
    std::int32_t recv_within(void* buf, std::int32_t len, std::int32_t) override {
        std::int32_t n = recv(buf, len);
        return n > 0 ? n : -1;
    }

    // Waits for the receiver to have read everything and ended.
    void wait_for_end() { join_receiver(); }

    const std::string& output() const { return output_; }
    std::string sent() {
        std::lock_guard<std::mutex> lock(sent_lock_);
        return sent_;
    }

  private:
    const std::string output_;
    const std::string splits_;
    const bool shared_;
    std::size_t read_ = 0;  // the reader token holder's
    std::size_t split_at_ = 0;
    std::mutex sent_lock_;
    std::string sent_;
};

}  // namespace lumo_fuzz

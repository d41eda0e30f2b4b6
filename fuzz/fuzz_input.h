// Reading a fuzz input as a sequence of small decisions and texts, so that
// one byte string drives both what a peer says and how it says it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo_fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return size_ - pos_; }

    // The next byte, or 0 once the input is used up.
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }

    // Text up to the next NUL (taken, not kept) or the end of the input.
    std::string text() {
        std::string out;
        while (!empty()) {
            char c = static_cast<char>(data_[pos_++]);
            if (c == '\0') break;
            out.push_back(c);
        }
        return out;
    }

    // Everything not yet taken.
    std::string rest() {
        std::string out(reinterpret_cast<const char*>(data_ + pos_), left());
        pos_ = size_;
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// What every target that drives a peer over raw reads takes first: a byte of
// choices, whose bits each target gives a meaning of its own, then the
// lengths in which the peer hands its output over (a text: one length per
// byte, as the peers' `splits`).
struct PeerHead {
    std::uint8_t flags;
    std::string splits;
};

inline PeerHead read_peer_head(FuzzInput& input) {
    const std::uint8_t flags = input.byte();
    return PeerHead{flags, input.text()};
}

}  // namespace lumo_fuzz

#include "comm/lzss.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Zocc {

namespace {

constexpr int N = LzssState::kRingSize;
constexpr int F = LzssState::kLookAhead;
constexpr int kMask = N - 1;
constexpr int kRoot = N + 1;  // right_[kRoot + c] is the root for first byte c

// Compares the 18 bytes at key and at other from the second byte on (the
// first bytes are equal within one root's tree). Returns the number of equal
// leading bytes and sets cmp to key's byte minus other's at the first
// difference, 0 when all 18 are equal. Eight bytes at a time: the ring
// holds long repeats in program text.
int common_prefix(const std::uint8_t* key, const std::uint8_t* other, int* cmp) {
    for (int i = 1; i + 8 <= F; i += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, key + i, 8);
        std::memcpy(&b, other + i, 8);
        if (a != b) {
            // The lowest differing byte in memory order: a little-endian load
            // puts it in the lowest differing bits on both targets.
            const int k = i + std::countr_zero(a ^ b) / 8;
            *cmp = key[k] - other[k];
            return k;
        }
    }
    // 1 + 16 bytes compared; the 18th is left.
    *cmp = key[F - 1] - other[F - 1];
    return *cmp != 0 ? F - 1 : F;
}

}  // namespace

void lzss_init(LzssState& st) {
    // Zero everywhere: a malformed stream that reads positions 4078 to 4095
    // before writing them reads 0x00 there too.
    std::memset(st.ring_, 0, sizeof st.ring_);
    std::fill(std::begin(st.parent_), std::end(st.parent_), LzssState::kNoNode);
    std::fill(std::begin(st.left_), std::end(st.left_), LzssState::kNoNode);
    std::fill(std::begin(st.right_), std::end(st.right_), LzssState::kNoNode);

    st.encode_step_ = LzssState::EncodeStep::kFill;
    st.s_ = 0;
    st.r_ = LzssState::kStart;
    st.len_ = 0;
    st.match_position_ = 0;
    st.match_length_ = 0;
    st.item_length_ = 0;
    st.item_read_ = 0;
    st.group_[0] = 0;
    st.group_size_ = 1;
    st.group_bit_ = 1;

    st.write_position_ = LzssState::kStart;
    st.flags_ = 0;
    st.match_first_ = 0;
    st.decode_step_ = LzssState::DecodeStep::kBetweenItems;
    st.out.clear();
}

// Hangs the string at p into the tree of its first byte and records the
// longest match met on the way down; the first of equally long candidates
// wins. A node whose 18 bytes all equal p's leaves the tree, p takes its
// place, so the tree keeps the newer copy.
void LzssState::insert_string(int p) {
    const std::uint8_t* key = &ring_[p];
    int cmp = 1;
    int node = kRoot + key[0];
    right_[p] = left_[p] = kNoNode;
    // The best match so far stays in registers until the walk ends.
    int best_length = 0;
    int best_position = match_position_;
    for (;;) {
        // Down on the side of the last comparison; p hangs at the first gap.
        std::uint16_t* child = cmp >= 0 ? &right_[node] : &left_[node];
        if (*child == kNoNode) {
            *child = static_cast<std::uint16_t>(p);
            parent_[p] = static_cast<std::uint16_t>(node);
            match_position_ = best_position;
            match_length_ = best_length;
            return;
        }
        node = *child;
        const int i = common_prefix(key, &ring_[node], &cmp);
        if (i > best_length) {
            best_position = node;
            best_length = i;
            if (i >= F) break;
        }
    }
    match_position_ = best_position;
    match_length_ = best_length;
    parent_[p] = parent_[node];
    left_[p] = left_[node];
    right_[p] = right_[node];
    parent_[left_[node]] = p;
    parent_[right_[node]] = p;
    if (right_[parent_[node]] == node) {
        right_[parent_[node]] = p;
    } else {
        left_[parent_[node]] = p;
    }
    parent_[node] = kNoNode;
}

// Takes the string at p out of the tree, if it is in it. With two children,
// the rightmost node of the left subtree takes p's place.
void LzssState::remove_string(int p) {
    if (parent_[p] == kNoNode) return;
    int q;
    if (right_[p] == kNoNode) {
        q = left_[p];
    } else if (left_[p] == kNoNode) {
        q = right_[p];
    } else {
        q = left_[p];
        if (right_[q] != kNoNode) {
            do {
                q = right_[q];
            } while (right_[q] != kNoNode);
            right_[parent_[q]] = left_[q];
            parent_[left_[q]] = parent_[q];
            left_[q] = left_[p];
            parent_[left_[p]] = q;
        }
        right_[q] = right_[p];
        parent_[right_[p]] = q;
    }
    parent_[q] = parent_[p];
    if (right_[parent_[p]] == p) {
        right_[parent_[p]] = q;
    } else {
        left_[parent_[p]] = q;
    }
    parent_[p] = kNoNode;
}

void LzssState::emit_group() {
    out.insert(out.end(), group_, group_ + group_size_);
    group_[0] = 0;
    group_size_ = 1;
    group_bit_ = 1;
}

// Codes the item at r_ from the match of the last insertion and notes how
// many bytes the compressor then has to advance.
void LzssState::code_item() {
    if (match_length_ > len_) match_length_ = len_;
    if (match_length_ <= kThreshold) {
        match_length_ = 1;
        group_[0] |= group_bit_;
        group_[group_size_++] = ring_[r_];
    } else {
        group_[group_size_++] = static_cast<std::uint8_t>(match_position_);
        group_[group_size_++] = static_cast<std::uint8_t>(((match_position_ >> 4) & 0xF0) |
                                                          (match_length_ - (kThreshold + 1)));
    }
    group_bit_ = static_cast<std::uint8_t>(group_bit_ << 1);
    if (group_bit_ == 0) emit_group();
    item_length_ = match_length_;
    item_read_ = 0;
}

std::size_t lzss_encode(LzssState& st, std::string_view piece, bool last) {
    using Step = LzssState::EncodeStep;
    const std::size_t before = st.out.size();
    const auto* in = reinterpret_cast<const std::uint8_t*>(piece.data());
    const std::uint8_t* end = in + std::min(piece.find('\0'), piece.size());

    if (st.encode_step_ == Step::kEnded) return 0;
    if (st.encode_step_ == Step::kFill) {
        while (st.len_ < F && in < end) st.ring_[st.r_ + st.len_++] = *in++;
        if (st.len_ < F && !last) return 0;
        if (st.len_ == 0) {
            st.encode_step_ = Step::kEnded;
            return 0;
        }
        // The 18 strings just before the look-ahead go in first, nearest
        // first, as the stream format's coder has always done. They begin in
        // the zero-filled part, so text (which holds no zero byte) never
        // matches them.
        for (int i = 1; i <= F; ++i) st.insert_string(st.r_ - i);
        st.insert_string(st.r_);
        st.code_item();
        st.encode_step_ = Step::kAdvance;
    }

    for (;;) {
        // Each byte read in replaces the oldest string of the ring.
        while (st.item_read_ < st.item_length_ && in < end) {
            st.remove_string(st.s_);
            const std::uint8_t c = *in++;
            st.ring_[st.s_] = c;
            if (st.s_ < F - 1) st.ring_[st.s_ + N] = c;
            st.s_ = (st.s_ + 1) & kMask;
            st.r_ = (st.r_ + 1) & kMask;
            st.insert_string(st.r_);
            ++st.item_read_;
        }
        if (st.item_read_ < st.item_length_) {
            if (!last) break;
            // The input has ended: the look-ahead shrinks instead.
            for (; st.item_read_ < st.item_length_; ++st.item_read_) {
                st.remove_string(st.s_);
                st.s_ = (st.s_ + 1) & kMask;
                st.r_ = (st.r_ + 1) & kMask;
                if (--st.len_ > 0) st.insert_string(st.r_);
            }
        }
        if (st.len_ <= 0) {
            if (st.group_size_ > 1) st.emit_group();
            st.encode_step_ = Step::kEnded;
            break;
        }
        st.code_item();
    }
    return st.out.size() - before;
}

void lzss_decode(LzssState& st, const std::uint8_t* data, std::size_t length) {
    using Step = LzssState::DecodeStep;
    const std::uint8_t* in = data;
    const std::uint8_t* const end = data + length;
    int w = st.write_position_;
    while (in < end) {
        switch (st.decode_step_) {
            case Step::kBetweenItems:
                st.flags_ >>= 1;
                if ((st.flags_ & 0x100) == 0) {
                    // The high byte of ones counts the group's items down.
                    st.flags_ = *in++ | 0xFF00u;
                    st.decode_step_ = Step::kAfterFlag;
                    break;
                }
                [[fallthrough]];
            case Step::kAfterFlag:
                if (st.flags_ & 1) {
                    const std::uint8_t c = *in++;
                    st.out.push_back(c);
                    st.ring_[w] = c;
                    w = (w + 1) & kMask;
                    st.decode_step_ = Step::kBetweenItems;
                } else {
                    st.match_first_ = *in++;
                    st.decode_step_ = Step::kAfterMatchFirst;
                }
                break;
            case Step::kAfterMatchFirst: {
                const std::uint8_t b2 = *in++;
                const int position = st.match_first_ | ((b2 & 0xF0) << 4);
                const int count = (b2 & 0x0F) + LzssState::kThreshold + 1;
                // One byte at a time: a match may overlap what it writes.
                for (int k = 0; k < count; ++k) {
                    const std::uint8_t c = st.ring_[(position + k) & kMask];
                    st.out.push_back(c);
                    st.ring_[w] = c;
                    w = (w + 1) & kMask;
                }
                st.decode_step_ = Step::kBetweenItems;
                break;
            }
        }
    }
    st.write_position_ = w;
}

}  // namespace Zocc

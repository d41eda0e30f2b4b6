// LZSS coding of file data on the serial line.
//
// The stream: groups of one flag byte and up to 8 items; bit 0 of the flag
// byte describes the first item, a set bit a literal (1 byte), a clear bit a
// match (2 bytes b1 b2: ring position b1 + 256 * (b2 >> 4), length
// (b2 & 0x0F) + 3). No header, no length, no end mark; the flag bits of the
// items missing from the last group are 0. Both sides keep a 4096-byte ring
// that starts as 0x00 with the write position at 4078; every byte the stream
// stands for is written there in turn.
//
// Both directions run piece by piece and keep their place between calls, so
// the result is the same as coding everything in one pass. One LzssState
// serves one serial transfer, which uses at most one direction. Coding
// allocates nothing beyond the growth of `out`; no call reports an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Zocc {

class LzssState;

// Sets every member to its starting value; call once before a transfer.
void lzss_init(LzssState& state);

// Feeds the next piece of the file to the compressor and returns the number
// of bytes this call appended to state.out. The piece counts up to its first
// zero byte. With last false the compressor codes as far as the input allows
// and holds back the current group (at most 16 item bytes); with last true
// the input has ended: the rest is coded and the last group appended. Calls
// after the end append nothing.
std::size_t lzss_encode(LzssState& state, std::string_view piece, bool last);

// Decodes length bytes of stream and appends the bytes they stand for to
// state.out. A call may end anywhere, also between a flag byte and its
// first item or between the two bytes of a match; the next call goes on
// there. A stream that reads ring positions it has not yet written reads
// 0x00 there.
void lzss_decode(LzssState& state, const std::uint8_t* data, std::size_t length);

class LzssState {
  public:
    static constexpr int kRingSize = 4096;                 // N
    static constexpr int kLookAhead = 18;                  // F, the longest match
    static constexpr int kThreshold = 2;                   // longer matches are coded
    static constexpr int kStart = kRingSize - kLookAhead;  // first write position
    static constexpr std::uint16_t kNoNode = kRingSize;

    LzssState() { lzss_init(*this); }
    LzssState(const LzssState&) = delete;
    LzssState& operator=(const LzssState&) = delete;

    // The compressor's output waiting to be sent (the caller takes bytes
    // from the front), or the decompressor's output of the current request
    // (the caller clears it between requests).
    std::vector<std::uint8_t> out;

  private:
    friend void lzss_init(LzssState&);
    friend std::size_t lzss_encode(LzssState&, std::string_view, bool);
    friend void lzss_decode(LzssState&, const std::uint8_t*, std::size_t);

    // Tree operations on the string that starts at ring position p.
    void insert_string(int p);  // also finds its longest match
    void remove_string(int p);
    // The compressor's pending group.
    void code_item();
    void emit_group();

    enum class EncodeStep : std::uint8_t {
        kFill,     // the first look-ahead is being read
        kAdvance,  // an item is coded; bytes of it are still to be read in
        kEnded,    // the stream is complete
    };
    enum class DecodeStep : std::uint8_t {
        kBetweenItems,
        kAfterFlag,        // a flag byte has come, its first item not yet
        kAfterMatchFirst,  // b1 of a match has come, b2 not yet
    };

    // The ring, and after it ring positions 0 to 16 once more, so that an
    // 18-byte comparison never wraps.
    std::uint8_t ring_[kRingSize + kLookAhead - 1];

    // The binary search tree of the strings in the ring. Index kNoNode is a
    // slot that absorbs the parent writes for missing children;
    // right_[kRingSize + 1 + c] is the root for strings that start with c.
    std::uint16_t parent_[kRingSize + 1];
    std::uint16_t left_[kRingSize + 1];
    std::uint16_t right_[kRingSize + 257];

    // Compressor.
    EncodeStep encode_step_;
    int s_;               // oldest position: the next input byte goes here
    int r_;               // start of the look-ahead
    int len_;             // bytes in the look-ahead
    int match_position_;  // found by the last insertion
    int match_length_;
    int item_length_;         // bytes the last coded item stands for
    int item_read_;           // of them, the steps already advanced
    std::uint8_t group_[17];  // flag byte and up to 16 item bytes
    int group_size_;
    std::uint8_t group_bit_;  // flag bit of the next item

    // Decompressor.
    int write_position_;
    unsigned flags_;  // the group's flag bits; above them a 1 per item still to come
    std::uint8_t match_first_;
    DecodeStep decode_step_;
};

}  // namespace Zocc

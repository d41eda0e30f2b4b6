// The LZSS coder of the serial line: the exact bytes of known streams, the
// longest-match rule checked against a brute-force search, piece-by-piece
// coding in both directions, and malformed streams.
#include "comm/lzss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Zocc::LzssState;

constexpr int N = 4096;
constexpr int F = 18;
constexpr int kStart = N - F;

// The sanitizers make each coded byte many times dearer: there the piece
// test codes the first five windows of each input, which still wrap the ring.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kPieceTextMax = 5 * N;
#else
constexpr std::size_t kPieceTextMax = std::string::npos;
#endif

// The state is some 40 KB; a transfer keeps it on the heap too.
std::unique_ptr<LzssState> fresh() {
    return std::make_unique<LzssState>();
}

Bytes encode(const std::string& text) {
    auto st = fresh();
    Zocc::lzss_encode(*st, text, false);
    Zocc::lzss_encode(*st, "", true);
    return st->out;
}

// Feeds text in pieces of the given sizes (cycled), then ends the input.
Bytes encode_in_pieces(const std::string& text, const std::vector<std::size_t>& sizes) {
    auto st = fresh();
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], text.size() - at);
        const std::size_t before = st->out.size();
        const std::size_t appended =
            Zocc::lzss_encode(*st, std::string_view(text).substr(at, n), false);
        EXPECT_EQ(appended, st->out.size() - before);
        at += n;
    }
    const std::size_t before = st->out.size();
    const std::size_t appended = Zocc::lzss_encode(*st, "", true);
    EXPECT_EQ(appended, st->out.size() - before);
    return st->out;
}

std::string decode(const Bytes& stream) {
    auto st = fresh();
    Zocc::lzss_decode(*st, stream.data(), stream.size());
    return std::string(st->out.begin(), st->out.end());
}

std::string random_text(std::size_t size, unsigned seed, int lowest = 1, int highest = 255) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(lowest, highest);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    return text;
}

// Robot program lines from a small vocabulary, varied enough that matches of
// every length and distance occur.
std::string program_text(std::size_t size, unsigned seed) {
    static const char* const kWords[] = {"LMOVE",  "JMOVE", "JAPPRO", "LDEPART", "SPEED",
                                         "ALWAYS", "OPENI", "CLOSEI", "feeder",  "fixture",
                                         "HOME",   "TWAIT", "IF",     "THEN",    "END"};
    std::mt19937 random(seed);
    std::string text;
    int program = 0;
    while (text.size() < size) {
        text += ".PROGRAM part" + std::to_string(program++) + "()\r\n";
        const int lines = 3 + static_cast<int>(random() % 40);
        for (int i = 0; i < lines; ++i) {
            text += "    ";
            const int words = 1 + static_cast<int>(random() % 4);
            for (int w = 0; w < words; ++w) {
                text += kWords[random() % std::size(kWords)];
                text += w + 1 < words ? ", " : "";
                if (random() % 3 == 0) text += std::to_string(random() % 1000);
            }
            text += "\r\n";
        }
        text += ".END\r\n";
    }
    text.resize(size);
    return text;
}

// ---- Known streams

TEST(LzssEncode, GivesTheKnownBytesAndDecodesBack) {
    struct Case {
        std::string text;
        Bytes stream;
    };
    const Case cases[] = {
        {"", {}},
        {"abc", {0x07, 0x61, 0x62, 0x63}},
        {"aaaaaaaaaa", {0x01, 0x61, 0xEE, 0xF6}},  // a literal, then 9 from 4078
        {"abcabcabcabc", {0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6}},
        // Eight literals fill the first group; the ninth item opens a second.
        {"abcdefghi", {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 'i'}},
        // A match longer than 18 bytes is cut at 18: 1 + 18 + 1 bytes.
        {std::string(20, 'x'), {0x05, 'x', 0xEE, 0xFF, 'x'}},
        // A string equal to a node in all 18 bytes takes the node's place:
        // the second match comes from position 0, the newest full run, and
        // the last three bytes from position 4, the run then at the top.
        {std::string(40, 'x'), {0x01, 'x', 0xEE, 0xFF, 0x00, 0x0F, 0x04, 0x00}},
        // Of equally long matches the first met on the way down wins: the
        // last "abc" meets "abcX" (4078) before "abcY" (4082).
        {"abcXabcYabcZ", {0xAF, 'a', 'b', 'c', 'X', 0xEE, 0xF0, 'Y', 0xEE, 0xF0, 'Z'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode(c.text), c.stream);
        EXPECT_EQ(decode(c.stream), c.text);
    }
}

TEST(LzssEncode, PiecesGiveTheOnePassStream) {
    auto st = fresh();
    EXPECT_EQ(Zocc::lzss_encode(*st, "abcab", false), 0u);
    EXPECT_EQ(Zocc::lzss_encode(*st, "cabcabc", false), 0u);
    EXPECT_EQ(Zocc::lzss_encode(*st, "", true), 6u);
    EXPECT_EQ(st->out, (Bytes{0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6}));
    // The stream has ended: later calls add nothing.
    EXPECT_EQ(Zocc::lzss_encode(*st, "abc", false), 0u);
    EXPECT_EQ(Zocc::lzss_encode(*st, "", true), 0u);
    EXPECT_EQ(st->out.size(), 6u);
}

TEST(LzssEncode, APieceCountsUpToItsFirstZeroByte) {
    auto st = fresh();
    Zocc::lzss_encode(*st, std::string_view("abc\0zzz", 7), false);
    Zocc::lzss_encode(*st, std::string_view("\0q", 2), false);
    Zocc::lzss_encode(*st, "abcabcabc", false);
    Zocc::lzss_encode(*st, "", true);
    EXPECT_EQ(st->out, encode("abcabcabcabc"));
}

TEST(LzssEncode, TheLastPieceMayCarryBytes) {
    auto st = fresh();
    Zocc::lzss_encode(*st, "abcab", false);
    Zocc::lzss_encode(*st, "cabcabc", true);
    EXPECT_EQ(st->out, (Bytes{0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6}));
}

TEST(LzssInit, StartsEveryDirectionAfresh) {
    auto st = fresh();
    Zocc::lzss_encode(*st, program_text(5000, 1), true);
    Zocc::lzss_init(*st);
    EXPECT_TRUE(st->out.empty());
    Zocc::lzss_encode(*st, "abcabcabcabc", true);
    EXPECT_EQ(st->out, (Bytes{0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6}));

    const Bytes stream = encode(program_text(5000, 2));
    Zocc::lzss_init(*st);
    Zocc::lzss_decode(*st, stream.data(), stream.size() / 2);
    Zocc::lzss_init(*st);
    Zocc::lzss_decode(*st, stream.data(), stream.size());
    EXPECT_EQ(std::string(st->out.begin(), st->out.end()), program_text(5000, 2));
}

// ---- The longest match

// Walks a stream as the decoder does and checks every item against a
// brute-force search over the strings the compressor's tree holds when the
// item is coded: those that begin at the 4078 positions before the
// look-ahead, minus the part of the zero-filled start the compressor never
// inserts. A match must be the longest one there (at most 18 and at most the
// bytes left); a literal is right only when no match longer than 2 exists.
void expect_longest_matches(const std::string& text, const Bytes& stream) {
    // The text as the ring sees it: 4078 zeros, then the input.
    std::string v(kStart, '\0');
    v += text;
    const auto ring_at = [&](std::size_t index) { return v[index]; };
    std::size_t r = kStart;  // index in v of the next byte to code
    std::size_t at = 0;
    int checked = 0;
    while (at < stream.size() && r < v.size()) {
        const std::uint8_t flags = stream[at++];
        for (int bit = 0; bit < 8 && r < v.size(); ++bit) {
            const std::size_t limit = std::min<std::size_t>(F, v.size() - r);
            std::size_t best = 0;
            const std::size_t first = std::max<std::size_t>(kStart - F, r - kStart);
            for (std::size_t q = first; q < r && best < limit; ++q) {
                std::size_t i = 0;
                while (i < limit && ring_at(q + i) == ring_at(r + i)) ++i;
                best = std::max(best, i);
            }
            if (flags & (1 << bit)) {
                ASSERT_LE(best, 2u) << "literal at " << r - kStart << " where a match exists";
                ++r;
                ++at;
            } else {
                const int position = stream[at] | ((stream[at + 1] & 0xF0) << 4);
                const std::size_t length = (stream[at + 1] & 0x0F) + 3;
                at += 2;
                ASSERT_EQ(length, best) << "match at " << r - kStart;
                // The position must name one of the candidates, as a ring index.
                const std::size_t q = r - ((r - position) % N == 0 ? N : (r - position) % N);
                ASSERT_GE(q, first);
                std::size_t i = 0;
                while (i < length && ring_at(q + i) == ring_at(r + i)) ++i;
                ASSERT_EQ(i, length) << "match at " << r - kStart << " names " << position;
                r += length;
            }
            ++checked;
        }
    }
    EXPECT_EQ(r, v.size());
    EXPECT_EQ(at, stream.size());
    EXPECT_GT(checked, 0);
}

TEST(LzssEncode, EveryMatchIsTheLongestAvailable) {
    struct Case {
        const char* name;
        std::string text;
    };
    std::string periodic = random_text(4096, 7, 'a', 'h');
    periodic = periodic + periodic + periodic;
    const Case cases[] = {
        {"program text", program_text(40000, 3)},
        {"few letters", random_text(20000, 4, 'a', 'c')},
        {"4096-periodic", periodic},
        // Long enough that an 18-byte match starts at ring position 4095
        // and compares the copies of positions 0 to 16 behind the ring.
        {"runs", std::string(9000, 'r') + "s" + std::string(300, 'r') + std::string(4100, 't')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_longest_matches(c.text, encode(c.text));
    }
}

// ---- Round trips

struct RoundTrip {
    const char* name;
    std::string text;
};

std::vector<RoundTrip> round_trip_inputs() {
    std::string periodic = program_text(4096, 11);
    std::string p4096;
    while (p4096.size() < 70000) p4096 += periodic;
    std::string p4078;
    while (p4078.size() < 70000) p4078 += periodic.substr(0, 4078);
    std::string p4079;
    while (p4079.size() < 70000) p4079 += periodic.substr(0, 4079);
    std::string alternating;
    for (int i = 0; i < 30000; ++i) alternating += i % 2 ? "\x01" : "\xFF";
    return {
        {"one byte", "Q"},
        {"look-ahead less one", random_text(17, 12)},
        {"look-ahead", random_text(18, 13)},
        {"look-ahead and one", random_text(19, 14)},
        {"program text", program_text(300000, 15)},
        {"random bytes", random_text(300000, 16)},
        {"one long run", std::string(100000, 'a')},
        {"runs of every length",
         [] {
             std::string t;
             for (int n = 1; n < 300; ++n) t += std::string(n, static_cast<char>('A' + n % 50));
             return t;
         }()},
        {"alternating high and low bytes", alternating},
        {"4096-periodic", p4096},
        {"4078-periodic", p4078},
        {"4079-periodic", p4079},
    };
}

TEST(LzssRoundTrip, LargeAndAdversarialInputs) {
    for (const RoundTrip& c : round_trip_inputs()) {
        SCOPED_TRACE(c.name);
        const Bytes stream = encode(c.text);
        EXPECT_EQ(decode(stream), c.text);
    }
    // Random bytes cost a flag bit each; a run costs little.
    EXPECT_LE(encode(random_text(80000, 17)).size(), 80000u * 9 / 8 + 1);
    EXPECT_LT(encode(std::string(100000, 'a')).size(), 100000u / 8);
}

TEST(LzssEncode, ManyPiecesGiveTheOnePassStream) {
    const std::vector<std::vector<std::size_t>> sizes = {
        {1}, {2}, {7}, {17}, {18}, {19}, {128}, {4095}, {4096}, {4097}, {1, 128, 3, 18, 500, 2},
    };
    for (const RoundTrip& c : round_trip_inputs()) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text.substr(0, kPieceTextMax);
        const Bytes whole = encode(text);
        for (const auto& s : sizes) {
            SCOPED_TRACE(s[0]);
            ASSERT_EQ(encode_in_pieces(text, s), whole);
        }
    }
}

TEST(LzssEncode, OutReceivesOnlyCompleteGroupsUntilTheEnd) {
    const std::string text = program_text(3000, 21) + random_text(500, 22);
    auto st = fresh();
    for (std::size_t i = 0; i < text.size(); ++i) {
        Zocc::lzss_encode(*st, std::string_view(text).substr(i, 1), false);
        // What waits in out parses into groups of eight items exactly.
        std::size_t at = 0;
        while (at < st->out.size()) {
            const std::uint8_t flags = st->out[at++];
            for (int bit = 0; bit < 8; ++bit) at += flags & (1 << bit) ? 1 : 2;
        }
        ASSERT_EQ(at, st->out.size()) << "after byte " << i;
    }
    const std::size_t held = Zocc::lzss_encode(*st, "", true);
    // The end appends at most the 7 items held back (a flag byte and 14
    // bytes) and the look-ahead's 18 bytes, as literals in three more groups.
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, 15 + 18 + 3u);
    EXPECT_EQ(decode(st->out), text);
}

// ---- Decoding piece by piece

TEST(LzssDecode, ContinuesWhereAPieceEnded) {
    auto st = fresh();
    const std::uint8_t first[] = {0x01, 0x61, 0xEE};
    const std::uint8_t second[] = {0xF6};
    Zocc::lzss_decode(*st, first, sizeof first);
    EXPECT_EQ(std::string(st->out.begin(), st->out.end()), "a");
    Zocc::lzss_decode(*st, second, sizeof second);
    EXPECT_EQ(std::string(st->out.begin(), st->out.end()), std::string(10, 'a'));
}

TEST(LzssDecode, EveryCutPointGivesTheSameText) {
    const std::string text = program_text(6000, 31) + random_text(300, 32);
    const Bytes stream = encode(text);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        auto st = fresh();
        Zocc::lzss_decode(*st, stream.data(), cut);
        const std::size_t first = st->out.size();
        Zocc::lzss_decode(*st, stream.data() + cut, stream.size() - cut);
        ASSERT_EQ(std::string(st->out.begin(), st->out.end()), text) << "cut at " << cut;
        // A cut passes on nothing that the first piece did not carry.
        ASSERT_LE(first, text.size());
    }
    // And one byte per call, the output cleared between calls as a transfer
    // does between requests.
    auto st = fresh();
    std::string joined;
    for (std::uint8_t b : stream) {
        st->out.clear();
        Zocc::lzss_decode(*st, &b, 1);
        joined.append(st->out.begin(), st->out.end());
    }
    EXPECT_EQ(joined, text);
}

// ---- Malformed streams

TEST(LzssDecode, UnwrittenPositionsReadZero) {
    struct Case {
        const char* name;
        Bytes stream;
        std::string text;
    };
    const Case cases[] = {
        {"match at 0, length 3", {0x00, 0x00, 0x00}, std::string(3, '\0')},
        // Positions 4078 to 4095 ahead of the write position hold zeros too.
        {"match at 4080, length 18", {0x00, 0xF0, 0xFF}, std::string(18, '\0')},
        {"match at 4095 wraps to 0", {0x00, 0xFF, 0xF1}, std::string(4, '\0')},
        {"literal, then a match ahead of it", {0x01, 'z', 0xF5, 0xF0}, "z" + std::string(3, '\0')},
        // A match that overlaps its own output repeats what it writes.
        {"literal, then a match over it", {0x01, 'z', 0xEE, 0xF3}, std::string(7, 'z')},
        // The last group may end short; items past the end do not exist.
        {"flag byte alone", {0xFF}, ""},
        {"first byte of a match alone", {0x00, 0x12}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.stream), c.text);
    }
}

TEST(LzssDecode, GarbageDecodesWithinBoundsAndPieceByPiece) {
    for (unsigned seed = 0; seed < 20; ++seed) {
        const std::string garbage = random_text(20000, 100 + seed, 0, 255);
        const Bytes stream(garbage.begin(), garbage.end());
        const std::string whole = decode(stream);
        // Each item stands for 1 or 3 to 18 bytes.
        EXPECT_LE(whole.size(), stream.size() * 9);
        auto st = fresh();
        for (std::size_t at = 0; at < stream.size(); at += 1 + at % 5) {
            Zocc::lzss_decode(*st, stream.data() + at, std::min(1 + at % 5, stream.size() - at));
        }
        ASSERT_EQ(std::string(st->out.begin(), st->out.end()), whole) << "seed " << seed;
    }
}

}  // namespace

// The receiver's byte-to-line state machine: whatever a controller sends, in
// whatever pieces it arrives, every byte after the first prompt reaches the
// ring exactly once and in order, no line handed out is longer than a read
// may take, and the receiver ends when the channel does.
//
// With a full ring the receiver stops reading the channel until the reader
// makes room, and still loses no byte: built as receiver_full_ring
// (LUMO_FUZZ_FULL_RING), the target repeats the output until it is larger
// than the ring, and the reader starts only once the ring is full. Each
// input then costs the receiver's waits for room, so it is a target of its
// own.
//
// With bit 1 of the flags the channel is shared: the reader that waits for
// a line reads it itself, in turns with the receiver thread, and the same
// holds.
//
// Input: one flag byte (bit 0: one-byte lines as during a serial transfer;
// bit 1: shared), the piece lengths up to a NUL, then the controller's
// output.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "comm/commu.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/stream_peer.h"

namespace {

using lumo_fuzz::check;

// Where the receiver's stored text begins: after the first ">" that starts
// the stream or follows an LF or a DLE.
std::size_t after_first_prompt(const std::string& out) {
    bool line_start = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '>' && line_start) return i + 1;
        line_start = out[i] == '\n' || out[i] == '\x10';
    }
    return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    lumo_fuzz::FuzzInput input(data, size);
    const auto [flags, splits] = lumo_fuzz::read_peer_head(input);
#ifdef LUMO_FUZZ_FULL_RING
    const bool fill_ring = true;
#else
    const bool fill_ring = false;
#endif
    std::string output = input.rest();
    if (fill_ring) {
        // A prompt first, so that everything after it is stored.
        output = ">" + output;
        const std::string once = output.substr(1) + "\n";
        while (output.size() <= Zocc::RecvBuffer::kCapacity + 4096) output += once;
    }

    static Zocc::CCommu owner(nullptr);  // callbacks unused; one for the process
    const bool shared = (flags & 2) != 0;
    lumo_fuzz::StreamPeer peer(&owner, output, splits, shared);
    if (flags & 1) peer.transfer_context().set_raw_mode(true);
    peer.connect();
    if (fill_ring) {
        // Bounded: a receiver that dropped bytes instead of waiting would
        // end without filling it.
        for (int i = 0; i < 20000 && !peer.recv_buffer().full() && !peer.receiver_ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        check(peer.recv_buffer().full() ||
              peer.recv_buffer().size() >= Zocc::RecvBuffer::kCapacity - 2);
    } else if (!shared) {
        peer.wait_for_end();
    }

    const std::size_t start = after_first_prompt(output);

    std::string delivered;
    std::uint8_t line[Zocc::RecvBuffer::kLineMax + 1];
    for (;;) {
        bool timeouted = false;
        // Shared, the reader waits for its lines and so reads the channel;
        // once it has ended, what is left is taken without a wait (a frame
        // cut off by the end is not handed out after a time-out).
        const bool wait = shared && !peer.recv_buffer().ended();
        std::int32_t n =
            peer.recv_buffer().get(line, Zocc::RecvBuffer::kLineMax, wait ? 5000 : 0, &timeouted);
        if (n < 0) {
            // While the receiver runs it refills the ring as room appears.
            if (peer.receiver_ended() && peer.recv_buffer().empty()) break;
            std::this_thread::yield();
            continue;
        }
        // A piece cut by a time-out only once nothing more can come: the
        // end of the channel gives the reader what its time-out would.
        check(!timeouted || peer.recv_buffer().ended());
        check(static_cast<std::uint32_t>(n) <= Zocc::RecvBuffer::kLineMax);
        if (flags & 1) check(n <= 1);
        delivered.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(n));
    }
    peer.wait_for_end();
    check(peer.link_state() == (start == std::string::npos ? 0 : 3));
    check(peer.recv_buffer().empty());
    check(delivered == (start == std::string::npos ? std::string() : output.substr(start)));
    return 0;
}

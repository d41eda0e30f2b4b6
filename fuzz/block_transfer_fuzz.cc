// The serial block protocol's frame reader and request handlers: any bytes
// a controller sends during a load or a save over a serial line (frames
// with any lengths and checksums, handshakes out of turn, text between
// blocks) end the dialogue with one of its specified results, a load leaves
// the host file as it was, and a save leaves no temporary file behind.
//
// Input: flags (bit 0: a save), the piece lengths up to a NUL, then the
// controller's bytes after the LOAD or SAVE command. The receiver takes them
// one byte per line, as it does while a serial transfer runs; the closing
// LF and ">" show the prompt.
#include <cstdint>
#include <string>

#include "comm/blk_transfer.h"
#include "comm/commu.h"
#include "comm/rcc_exception.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_file.h"
#include "fuzz/stream_peer.h"

namespace {

using lumo_fuzz::check;

bool specified(std::int32_t result) {
    switch (result) {
        case -1:
        case -3:
        case -10:
        case -40:
        case -41:
        case -50:
        case -51:
        case -61:
        case -514:
            return true;
        default:
            return result >= 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    lumo_fuzz::FuzzInput input(data, size);
    const auto [flags, splits] = lumo_fuzz::read_peer_head(input);
    const bool save = (flags & 1) != 0;
    std::string output = ">" + input.rest() + "\n>";

    static const lumo_fuzz::HostFile host_file("lumo-fuzz-block-");
    host_file.reset();
    static Zocc::CCommu owner(nullptr);
    lumo_fuzz::StreamPeer peer(&owner, output, splits);
    peer.transfer_context().set_raw_mode(true);
    peer.transfer_context().set_name(host_file.path());
    peer.transfer_context().set_total(save ? -1 : 0);
    // The whole output is in the ring before the dialogue starts: a read
    // that finds nothing is the time-out at once.
    peer.set_transfer_timeout(0);
    peer.connect();
    peer.wait_for_end();

    peer.transfer_context().file().begin(peer.transfer_context().name(), save);
    std::int32_t result = 0;
    bool unknown_request = false;
    try {
        result = Zocc::blk_transfer(peer.transfer_context(), save, [](const std::string&) {});
    } catch (const Zocc::rcc_exception&) {
        unknown_request = true;  // a command outside 'A'..'F'
    }
    check(unknown_request || specified(result));
    peer.transfer_context().file().abandon();

    if (!save) check(host_file.unchanged());
    check(host_file.alone());
    return 0;
}

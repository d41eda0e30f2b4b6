// A load or a save over a serial line, through the library's own drivers
// and block protocol, against a controller that runs a well-formed block
// dialogue made of the input's decisions: plain or compressed data (the
// stream made by the library's own coder, cut into requests anywhere),
// text of any length up to 64 KiB between the blocks, a write the library
// must refuse, a corrupted compressed stream, a second open, the stream cut
// anywhere. The promises checked:
//
//  - a save succeeds only on the controller's word that the file is whole
//    (its close, or its end mark before its prompt) and then leaves exactly
//    the data bytes the controller sent; a save that fails leaves the
//    previous file byte for byte and no temporary file; a refused or
//    corrupted write, a second open while the file is written and a file
//    the controller leaves without its word fail the save;
//  - every open of a load reads the whole host file again, plain or
//    compressed, and a whole dialogue ends with success;
//  - the host's question function never gets more than 4,095 bytes at once.
//
// Input: flags (bit 0: a save; bit 1: compressed; bit 2: the stream is cut;
// bit 3: text lines end CR LF; bits 4 and 5: how a save's file ends; bit 6:
// a second open among a save's writes), the piece lengths up to a NUL, for a
// load the host file's size, then the dialogue's items.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "comm/blk_transfer.h"
#include "comm/commu.h"
#include "comm/lzss.h"
#include "fuzz/block_frames.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_file.h"
#include "fuzz/save_outcome.h"
#include "fuzz/scripted_peer.h"
#include "fuzz/text_maker.h"

namespace {

using lumo_fuzz::be32;
using lumo_fuzz::block_header;
using lumo_fuzz::block_request;
using lumo_fuzz::check;
using lumo_fuzz::kBlockDataMax;
using lumo_fuzz::write_request;

constexpr std::size_t kOutputMax = 400 * 1024;

constexpr std::string_view kDataAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789 .=(),;\r\n";
constexpr std::string_view kTextAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ !%";
const std::vector<std::string_view> kPhrases = {"Confirm! (Press ENTER.)",
                                                "Are you sure ? (Yes:1, No:0)", ">"};

// The serial transport's dialogue; what the dialogue logs is the serial
// transport's own business, which needs a device, so the log is left out.
class BlockPeer : public lumo_fuzz::ScriptedPeer {
  public:
    using ScriptedPeer::ScriptedPeer;
    std::int32_t transfer(bool save) override {
        return Zocc::blk_transfer(transfer_context(), save, [](const std::string&) {});
    }
};

class Host : public Zocc::CCommu {
  public:
    Host() : CCommu(nullptr) {}
    bool on_question(const std::string& question, std::string*) override {
        longest = std::max(longest, question.size());
        return false;
    }
    std::size_t longest = 0;
};

std::string compress(const std::string& data) {
    Zocc::LzssState state;
    Zocc::lzss_encode(state, data, true);
    return std::string(state.out.begin(), state.out.end());
}

std::string decompress(const std::string& stream) {
    Zocc::LzssState state;
    Zocc::lzss_decode(state, reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    return std::string(state.out.begin(), state.out.end());
}

struct Script {
    std::string output;
    std::string saved;
    bool must_fail = false;
    std::size_t closed_at = 0;
    std::vector<bool> opens;  // a load: each open's compression
};

void add_text(lumo_fuzz::TextMaker& make, const std::string& eol, Script* s) {
    std::string text = make.fill(make.length(), kTextAlphabet);
    text.insert(0, 1, 'M');  // never the prompt
    make.sprinkle(&text, "\x07>", kPhrases, 1);
    s->output += text + eol;
}

Script save_script(lumo_fuzz::FuzzInput& input, lumo_fuzz::TextMaker& make, bool compressed,
                   const std::string& eol, lumo_fuzz::SaveEnding ending, bool second_open) {
    Script s;
    s.output = "Saving...(using.rcc)" + eol;
    s.output += block_request('B', block_header(false));
    // The file's data and what goes between its write requests: texts and
    // refused writes, placed among the writes afterwards.
    std::vector<std::string> between;
    bool corrupt = false;
    while (!input.empty() && s.saved.size() < kOutputMax / 2) {
        switch (input.byte() % 5) {
            case 0:
            case 1: {
                std::string data = make.fill(make.length() % 4096, kDataAlphabet);
                make.sprinkle(&data,
                              compressed ? "\x1a\x10\xff" : std::string_view("\0\x1a\x10\xff", 4),
                              {}, 0);
                s.saved += data;
                break;
            }
            case 2: {
                Script text;
                add_text(make, eol, &text);
                between.push_back(text.output);
                break;
            }
            case 3: {
                // A refused write: too short, or a count past its data.
                const std::uint8_t how = input.byte();
                between.push_back(
                    how & 1 ? block_request('D', block_header(compressed).substr(0, how % 5))
                            : block_request('D', block_header(compressed) + be32(how + 1u)));
                s.must_fail = true;
                break;
            }
            default:
                corrupt = compressed;
                break;
        }
    }
    if (second_open) {
        between.push_back(block_request('B', block_header(false)));
        s.must_fail = true;
    }
    if (corrupt) {
        // The stream starts with an item that copies ring cells never
        // written, then literals: it decodes to zero bytes.
        s.output += write_request(true, std::string("\xfe\x00\x00LOSTXYZ", 10));
        s.must_fail = true;
    }
    // One stream for the whole file, in requests of the sizes the input
    // chooses, the texts and refused writes among them.
    const std::string bytes = compressed ? compress(s.saved) : s.saved;
    std::size_t next = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        if (next < between.size() && (input.byte() & 1)) s.output += between[next++];
        const std::size_t n = std::min<std::size_t>(
            bytes.size() - at, std::max<std::size_t>(1, (input.byte() * 4u + 3) % kBlockDataMax));
        s.output += write_request(compressed, bytes.substr(at, n));
        at += n;
    }
    while (next < between.size()) s.output += between[next++];
    s.closed_at = std::string::npos;
    if (ending == lumo_fuzz::SaveEnding::kBrokenOff) {
        s.output += "Aborted" + eol;
        s.must_fail = true;
        return s;
    }
    s.output += lumo_fuzz::end_of_file_request(compressed);
    if (ending == lumo_fuzz::SaveEnding::kClosed) {
        s.output += block_request('E', block_header(false));
        s.closed_at = s.output.size();
    }
    s.output += "Save completed" + eol;
    return s;
}

Script load_script(lumo_fuzz::FuzzInput& input, lumo_fuzz::TextMaker& make, bool compressed,
                   const std::string& eol, std::size_t file_size) {
    Script s;
    s.output = "Loading...(using.rcc)" + eol;
    for (int open = 0; open < 1 + (input.byte() & 1); ++open) {
        const bool packed = compressed || open > 0;
        s.opens.push_back(packed);
        s.output += block_request('A', block_header(false));
        if (!input.empty() && (input.byte() & 3) == 0) add_text(make, eol, &s);
        // Enough reads for the whole file and its end, plain or compressed.
        const std::size_t reads = file_size * 9 / 8 / 128 + 3;
        for (std::size_t i = 0; i < reads; ++i)
            s.output += block_request('C', block_header(packed));
        s.output += block_request('E', block_header(false));
    }
    s.closed_at = s.output.size();
    s.output += "Load completed" + eol;
    return s;
}

// Whether each open of a load read the whole file.
bool read_whole_file(const std::string& sent, const Script& script, const std::string& file) {
    std::size_t open = 0;
    std::string stream;
    bool ended = false;
    for (const auto& [code, data] : lumo_fuzz::reply_frames(sent)) {
        if (code == 'A') {
            stream.clear();
            ended = false;
        } else if (code == 'C' && data.size() >= 8) {
            if (data.size() == 8) ended = true;
            stream += data.substr(8);
        } else if (code == 'E') {
            if (open >= script.opens.size()) return false;
            const std::string got = script.opens[open] ? decompress(stream) : stream;
            if (lumo_fuzz::tracing())
                std::fprintf(stderr, "open %zu: %s, ended %d, read %zu of %zu bytes\n", open,
                             script.opens[open] ? "compressed" : "plain", ended, got.size(),
                             file.size());
            if (!ended || got != file) return false;
            ++open;
        }
    }
    return open == script.opens.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    lumo_fuzz::FuzzInput input(data, size);
    const auto [flags, splits] = lumo_fuzz::read_peer_head(input);
    const bool save = (flags & 1) != 0;
    const bool compressed = (flags & 2) != 0;
    const bool cut = (flags & 4) != 0;
    const std::string eol = (flags & 8) ? "\r\n" : "\n";
    lumo_fuzz::TextMaker make(&input);

    static const lumo_fuzz::HostFile host_file("lumo-fuzz-block-dialogue-");
    std::string file = lumo_fuzz::HostFile::kProgram;
    if (!save) {
        std::string more = make.fill(input.byte() * 16u, kDataAlphabet);
        file += more;
    }
    host_file.write(file);

    Script script = save ? save_script(input, make, compressed, eol,
                                       lumo_fuzz::save_ending(flags >> 4), (flags & 0x40) != 0)
                         : load_script(input, make, compressed, eol, file.size());
    std::size_t cut_at = std::string::npos;
    if (cut) {
        cut_at = (input.byte() | (static_cast<std::size_t>(input.byte()) << 8) |
                  (static_cast<std::size_t>(input.byte()) << 16)) %
                 (script.output.size() + 1);
        script.output.resize(cut_at);
    } else {
        script.output += "> ";
    }

    Host host;
    BlockPeer peer(&host, {"> ", script.output}, splits);
    peer.set_transfer_timeout(0);  // the whole dialogue is in the ring before a read
    peer.connect();
    peer.wait_for_first_segment();
    peer.transfer_context().set_raw_mode(true);
    const std::int32_t result = save ? peer.save(host_file.path().c_str(), nullptr, nullptr)
                                     : peer.load(host_file.path().c_str(), nullptr);
    peer.transfer_context().set_raw_mode(false);
    if (lumo_fuzz::tracing()) {
        std::fprintf(stderr, "%s%s: result %d, %s, must fail %d, output %zu bytes\n",
                     save ? "save" : "load", compressed ? " compressed" : "", result,
                     cut ? "cut" : "whole", script.must_fail, script.output.size());
        std::fprintf(stderr, "file now %zu bytes, expected %zu; longest question %zu\n",
                     host_file.content().size(), save ? script.saved.size() : file.size(),
                     host.longest);
    }
    check(host_file.alone());
    check(host.longest <= Zocc::RecvBuffer::kLineMax);

    if (save) {
        lumo_fuzz::check_save_outcome(
            result, host_file.content(), file, script.saved, cut, script.must_fail,
            script.closed_at != std::string::npos && cut_at >= script.closed_at);
    } else {
        check(host_file.content() == file);
        if (!cut) {
            check(result >= 0);
            check(read_whole_file(peer.sent(), script, file));
        }
    }
    return 0;
}

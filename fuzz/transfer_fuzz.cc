// The terminal transfer's request handlers and its question answering: any
// sequence of requests, questions and junk a controller sends during a load
// or a save ends at the prompt with a specified result, a load leaves the
// host file as it was, a save leaves no temporary file behind, and every
// status frame the library sends is well formed.
//
// Input: flags (bit 0: a save, bit 1: the host answers questions), the
// piece lengths up to a NUL, then the controller's output during the
// transfer. The output is framed by a first prompt and a closing prompt.
#include <cstdint>
#include <string>

#include "comm/commu.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/host_file.h"
#include "fuzz/stream_peer.h"

namespace {

using lumo_fuzz::check;

class AnsweringOwner : public Zocc::CCommu {
  public:
    explicit AnsweringOwner(bool answers) : Zocc::CCommu(nullptr), answers_(answers) {}
    bool on_question(const std::string& question, std::string* answer) override {
        if (!answers_ || question.find('?') == std::string::npos) return false;
        *answer = "1\r\n";
        return true;
    }

  private:
    bool answers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    lumo_fuzz::FuzzInput input(data, size);
    const auto [flags, splits] = lumo_fuzz::read_peer_head(input);
    const bool save = (flags & 1) != 0;
    // Whatever state the output leaves the receiver in (inside a frame or a
    // line), the closing ETB, LF and ">" end it and show the prompt.
    std::string output = ">" + input.rest() + "\x17\r\n>";

    static const lumo_fuzz::HostFile host_file("lumo-fuzz-transfer-");
    host_file.reset();
    static AnsweringOwner quiet_host(false);
    static AnsweringOwner answering_host(true);
    lumo_fuzz::StreamPeer peer((flags & 2) ? &answering_host : &quiet_host, output, splits);
    peer.transfer_context().set_name(host_file.path());
    peer.transfer_context().set_total(save ? -1 : 0);
    // One quiet interval is enough: the whole output is in the ring already.
    peer.set_transfer_timeout(1);
    peer.connect();
    peer.wait_for_end();

    peer.transfer_context().file().begin(host_file.path(), save);
    std::int32_t result = peer.transfer(save);
    check(result >= 0 || result == -1 || result == -3);
    peer.transfer_context().file().abandon();

    // A load never changes the host file; whatever a save did, no temporary
    // file is left beside it.
    if (!save) check(host_file.unchanged());
    check(host_file.alone());

    // Every status frame sent is STX, the request's code, a five-wide status
    // and, for a block, data, then ETB.
    const std::string sent = peer.sent();
    for (std::size_t at = sent.find('\x02'); at != std::string::npos;
         at = sent.find('\x02', at + 1)) {
        check(at + 7 < sent.size() + 1);
        const char code = sent[at + 1];
        check(code >= 'A' && code <= 'F');
        const std::string status = sent.substr(at + 2, 5);
        check(status == "    0" || status == "   -3");
    }
    return 0;
}

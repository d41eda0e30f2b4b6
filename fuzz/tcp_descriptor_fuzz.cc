// The TCP descriptor and the four-numbers address form: any text either
// gives a transport (touching no network) or the bare "bad commu_port" text.
//
// Input: the descriptor text up to a NUL, then a host text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/rcc_commu.h"
#include "comm/transports/commu_tcp.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

using lumo_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumo_fuzz::FuzzInput input(data, size);
    const std::string descriptor = input.text();
    const std::string host = input.rest();

    try {
        Zocc::CCommuTcp tcp(descriptor.c_str(), nullptr);
        check(tcp.commu_port == descriptor);
    } catch (const char* text) {
        check(std::strcmp(text, "bad commu_port") == 0);
    }
    std::uint8_t addr[4];
    Zocc::parse_four_numbers(host, addr);
    return 0;
}

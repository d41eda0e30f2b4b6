// The answer-row parser and the row look-up: any value either is ignored or
// gives a question that can be found and a reply ending with CR LF; the
// control-byte blanker keeps the line's length.
//
// Input: the row value up to a NUL, then a controller line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/control_bytes.h"
#include "comm/msg_tables.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

using lumo_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumo_fuzz::FuzzInput input(data, size);
    const std::string value = input.text();
    const std::string line = input.rest();

    Zocc::MsgResp row;
    if (Zocc::parse_msg_value(value, &row)) {
        check(!row.msg.empty());
        check(row.resp.size() >= 2 && row.resp.compare(row.resp.size() - 2, 2, "\r\n") == 0);
        std::vector<Zocc::MsgResp> rows{row};
        check(Zocc::find_msg_row(rows, row.msg) == &rows[0]);
        const Zocc::MsgResp* found = Zocc::find_msg_row(rows, line);
        check(found == nullptr || line.find(row.msg) != std::string::npos);
    }
    check(Zocc::blank_control_bytes(line).size() == line.size());
    return 0;
}

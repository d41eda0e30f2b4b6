// The controller questions a transfer answers by itself, and their replies.
#pragma once

#include <string>
#include <vector>

namespace Zocc {

struct MsgResp {
    std::string msg;   // question bytes to look for; never empty
    std::string resp;  // reply bytes, always ending with CR LF

    bool operator==(const MsgResp&) const = default;
};

// Decodes one table row ("question | reply"); false for a value to ignore.
bool parse_msg_value(const std::string& value, MsgResp* row);
// Fills both tables from the profile sections SaveMsg, LoadMsg,
// Builtin-SaveMsg and Builtin-LoadMsg, in that order, reading the profile
// file once for all of them.
void read_msg_tables(std::vector<MsgResp>* save_msgs, std::vector<MsgResp>* load_msgs);
// The first row whose question occurs anywhere in line, or null.
const MsgResp* find_msg_row(const std::vector<MsgResp>& rows, const std::string& line);

}  // namespace Zocc

#include "comm/msg_tables.h"

namespace Zocc {

bool parse_msg_value(const std::string&, MsgResp*) { return false; }
void read_msg_tables(std::vector<MsgResp>*, std::vector<MsgResp>*) {}
const MsgResp* find_msg_row(const std::vector<MsgResp>&, const std::string&) { return nullptr; }
std::string blank_control_bytes(std::string line) { return line; }

}  // namespace Zocc

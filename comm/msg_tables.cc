#include "comm/msg_tables.h"

#include <cstring>
#include <utility>

#include "comm/profile.h"

namespace Zocc {

namespace {

// Key lists are read into this much room; keys beyond it are not loaded.
constexpr std::size_t key_list_size = 256;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns every "\xHH" into its byte; a produced byte is never looked at again.
void decode_escapes(std::string* text) {
    for (std::size_t i = 0; i < text->size(); ++i) {
        if (i + 3 >= text->size() || (*text)[i] != '\\' || (*text)[i + 1] != 'x') continue;
        int high = hex_value((*text)[i + 2]);
        int low = hex_value((*text)[i + 3]);
        if (high < 0 || low < 0) continue;
        text->replace(i, 4, 1, static_cast<char>(high * 16 + low));
    }
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void read_section(const Profile& profile, const char* section, std::vector<MsgResp>* table) {
    char keys[key_list_size];
    if (profile.get_buffer(section, nullptr, "", keys, sizeof keys) == 0) return;
    const char* end = keys + sizeof keys;
    for (const char* key = keys; key < end && *key != '\0'; key += std::strlen(key) + 1) {
        std::string value;
        if (profile.get_string(section, key, "", &value) == 0) continue;
        MsgResp row;
        if (parse_msg_value(value, &row)) table->push_back(std::move(row));
    }
}

}  // namespace

bool parse_msg_value(const std::string& value, MsgResp* row) {
    const std::size_t bar = value.rfind('|');
    if (bar == std::string::npos || bar == 0) return false;
    // The question ends at its last byte that is not a blank; the first byte
    // never ends it, so a question is always at least two bytes long.
    std::size_t last = bar - 1;
    while (last >= 1 && value[last] == ' ') --last;
    if (last == 0) return false;

    row->msg.assign(value, 0, last + 1);
    decode_escapes(&row->msg);

    std::size_t reply = bar + 1;
    while (reply < value.size() && is_white_space(value[reply])) ++reply;
    row->resp.assign(value, reply).append("\r\n");
    return true;
}

void read_msg_tables(std::vector<MsgResp>* save_msgs, std::vector<MsgResp>* load_msgs) {
    // One reading serves all four sections: the tables come from one state of
    // the file, and a connect reads it once.
    const Profile profile = Profile::load();
    // The user's own rows come before the built-in rows of the same table.
    read_section(profile, "SaveMsg", save_msgs);
    read_section(profile, "LoadMsg", load_msgs);
    read_section(profile, "Builtin-SaveMsg", save_msgs);
    read_section(profile, "Builtin-LoadMsg", load_msgs);
}

const MsgResp* find_msg_row(const std::vector<MsgResp>& rows, const std::string& line) {
    for (const MsgResp& row : rows) {
        if (!row.msg.empty() && line.find(row.msg) != std::string::npos) return &row;
    }
    return nullptr;
}

}  // namespace Zocc

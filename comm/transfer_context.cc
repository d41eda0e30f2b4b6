/*
 * Settles what to reply to a line of a transfer: the host's callback is asked first, and the save
 * or load table, both filled once at construction, only when it declines. The same tables tell the
 * dialogue whether unfinished text already ends in a question.
 */
#include "comm/transfer_context.h"

#include <functional>
#include <string_view>
#include <utility>

#include "comm/control_bytes.h"

namespace Zocc {

namespace {

// The channel goes back to the receiver thread before the host's disk is
// touched.
std::function<void()> hand_back_of(Receiver& receiver) {
    // Holds a bare pointer, so the receiver must outlive every call of the file that touches the
    // disk.
    return [r = &receiver] { r->hand_back_channel(); };
}

}  // namespace

TransferContext::TransferContext(RecvBuffer& ring, Receiver& receiver, ByteSink sink,
                                 SessionCallbacks* owner)
    : ring_(ring),
      receiver_(receiver),
      send_(std::move(sink)),
      owner_(owner),
      file_(hand_back_of(receiver)) {
    read_msg_tables(&save_msgs_, &load_msgs_);
}

bool TransferContext::svld_interactive(const std::string& line, bool save,
                                       std::string* resp) const {
    // Only the host gets the line with its control bytes blanked; the table is searched with the
    // line as it came.
    if (owner_->on_question(blank_control_bytes(line), resp)) return true;
    const MsgResp* row = find_msg_row(save ? save_msgs_ : load_msgs_, line);
    if (row == nullptr) return false;
    *resp = row->resp;
    return true;
}

bool TransferContext::ends_with_table_question(const std::string& text, bool save) const {
    // Text "NAME?  " is compared as "NAME?", so a row matches only if its own msg does not end in
    // a blank.
    std::string_view rest(text);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    for (const MsgResp& row : save ? save_msgs_ : load_msgs_) {
        if (rest.ends_with(row.msg)) return true;
    }
    return false;
}

void TransferContext::progress(std::int32_t done, std::int32_t total) const {
    owner_->on_progress(done, total);
}

}  // namespace Zocc

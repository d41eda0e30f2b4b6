// The load and save drivers, and the answering of the controller's questions.
#include "comm/rcc_svld.h"

#include <cstdio>
#include <cstring>

#include "comm/control_bytes.h"
#include "comm/rcc_commu.h"

namespace Zocc {

const char* const xfer_placeholder = "using.rcc";

namespace {

bool empty_text(const char* s) {
    return s == nullptr || s[0] == '\0';
}

// Sends the LOAD or SAVE command, lets the transport conduct the transfer,
// and cleans up on every path: the file is closed and the final progress
// notice made.
std::int32_t drive_transfer(CCommuImpl& session, const std::string& command_text, bool save) {
    session.xfer_file.begin(session.xfer_name, save);
    auto clean_up = [&] {
        // Whatever the controller left open is closed; an unfinished save
        // leaves the host's file as it was.
        session.xfer_file.abandon();
        session.owner->on_progress(-1, save ? -1 : session.xfer_total);
    };
    std::int32_t result;
    try {
        std::string scratch;
        result = session.command(command_text.c_str(), &scratch, 0, false) < 0 ? -2 : 0;
    } catch (...) {
        clean_up();
        throw;
    }
    if (result == 0) {
        try {
            result = session.transfer(save);
            // The controller ended the dialogue well but left its file open:
            // what it wrote is the save's result all the same.
            if (result >= 0 && session.xfer_file.is_open() && session.xfer_file.close() != 0)
                result = -3;
            // A written file that failed (a refused line) fails the save,
            // whatever the controller asked after it.
            if (result >= 0 && session.xfer_file.lost_write()) result = -3;
        } catch (...) {
            result = -2;
        }
    }
    clean_up();
    return result;
}

// A program file travels as text: a zero byte could not be sent and would cut
// the file short, so such a file is refused before anything is sent.
bool readable_program_file(const char* file) {
    std::FILE* f = std::fopen(file, "rb");
    if (f == nullptr) return false;
    char buf[8192];
    bool ok = true;
    std::size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        ok = std::memchr(buf, 0, n) == nullptr;
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

}  // namespace

std::string load_command_text(const char* qualifier) {
    std::string text = "LOAD ";
    if (!empty_text(qualifier)) text.append(qualifier).append(" ");
    return text + xfer_placeholder;
}

std::string save_command_text(const char* programs, const char* qualifier) {
    std::string text = "SAVE";
    if (qualifier != nullptr) text += qualifier;
    text.append(" ").append(xfer_placeholder);
    if (!empty_text(programs)) text.append("=").append(programs);
    return text;
}

bool subst_file_name(std::string* line, const std::string& xfer_name) {
    const std::string marker = std::string("(") + xfer_placeholder + ")";
    std::size_t at = line->find(marker);
    if (at == std::string::npos) return false;
    line->replace(at + 1, std::strlen(xfer_placeholder), xfer_name);
    return true;
}

bool CCommuImpl::svld_interactive(const std::string& line, bool save, std::string* resp) {
    if (owner->on_question(blank_control_bytes(line), resp)) return true;
    const MsgResp* row = find_msg_row(save ? save_msgs : load_msgs, line);
    if (row == nullptr) return false;
    *resp = row->resp;
    return true;
}

std::int32_t CCommuImpl::load(const char* file, const char* qualifier) {
    xfer_total = 0;
    if (empty_text(file)) return -3;
    if (!readable_program_file(file)) return -3;
    xfer_name = file;
    return drive_transfer(*this, load_command_text(qualifier), false);
}

std::int32_t CCommuImpl::save(const char* file, const char* programs, const char* qualifier) {
    xfer_total = -1;
    if (empty_text(file)) return -3;
    xfer_name = file;
    return drive_transfer(*this, save_command_text(programs, qualifier), true);
}

}  // namespace Zocc

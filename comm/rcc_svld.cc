// The load and save drivers: the LOAD or SAVE command, then the transport's dialogue.
#include "comm/rcc_svld.h"

#include <cstdio>
#include <cstring>

#include "comm/rcc_commu.h"
#include "comm/results.h"

namespace Zocc {

const char* const xfer_placeholder = "using.rcc";

namespace {

bool empty_text(const char* s) {
    return s == nullptr || s[0] == '\0';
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

// Sets raw mode for the length of a transfer whose dialogue reads a byte per
// line, on every way out.
class RawModeBracket {
  public:
    explicit RawModeBracket(TransferContext& transfer) : transfer_(transfer) {
        if (transfer_.byte_per_line()) transfer_.set_raw_mode(true);
    }
    ~RawModeBracket() {
        if (transfer_.byte_per_line()) transfer_.set_raw_mode(false);
    }
    RawModeBracket(const RawModeBracket&) = delete;
    RawModeBracket& operator=(const RawModeBracket&) = delete;

  private:
    TransferContext& transfer_;
};

// Sends the LOAD or SAVE command, lets the transport conduct the transfer,
// and cleans up on every path: the file is closed and the final progress
// notice made.
std::int32_t run_transfer(CCommuImpl& session, const std::string& command_text, bool save) {
    TransferContext& transfer = session.transfer_context();
    RawModeBracket raw(transfer);
    TransferFile& file = transfer.file();
    file.begin(transfer.name(), save);
    auto clean_up = [&] {
        // Whatever the controller left open is closed; an unfinished save
        // leaves the host's file as it was.
        file.abandon();
        transfer.progress(-1, save ? -1 : transfer.total());
    };
    std::int32_t result;
    try {
        std::string scratch;
        result = session.command(command_text.c_str(), &scratch, 0, false) < 0
                     ? to_int(TransferResult::kTransmission)
                     : 0;
    } catch (...) {
        clean_up();
        throw;
    }
    if (result == 0) {
        try {
            result = session.transfer(save);
            // The controller ended the dialogue well but left its file open:
            // what it wrote is in place only if it marked the file's end.
            if (result >= 0 && file.finish() != 0) result = to_int(TransferResult::kFileFailed);
            // A written file that failed (a refused line) fails the save,
            // whatever the controller asked after it.
            if (result >= 0 && file.lost_write()) result = to_int(TransferResult::kFileFailed);
        } catch (...) {
            result = to_int(TransferResult::kTransmission);
        }
    }
    clean_up();
    return result;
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

std::int32_t CCommuImpl::load(const char* file, const char* qualifier) {
    transfer_.set_total(0);
    if (empty_text(file) || !readable_program_file(file))
        return to_int(TransferResult::kFileFailed);
    transfer_.set_name(file);
    Receiver::Call call(receiver_);
    begin_call(0);
    std::int32_t rc = run_transfer(*this, load_command_text(qualifier), false);
    return send_cut_short_ ? to_int(TransferResult::kTimedOut) : rc;
}

std::int32_t CCommuImpl::save(const char* file, const char* programs, const char* qualifier) {
    transfer_.set_total(-1);
    if (empty_text(file)) return to_int(TransferResult::kFileFailed);
    transfer_.set_name(file);
    Receiver::Call call(receiver_);
    begin_call(0);
    std::int32_t rc = run_transfer(*this, save_command_text(programs, qualifier), true);
    // A reply cut off mid-frame: whatever the dialogue made of it afterwards,
    // the controller never had the whole of it.
    return send_cut_short_ ? to_int(TransferResult::kTimedOut) : rc;
}

}  // namespace Zocc

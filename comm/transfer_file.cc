#include "comm/transfer_file.h"

#include <cerrno>

#include "port/files.h"

namespace Zocc {

TransferFile::~TransferFile() {
    abandon();
}

void TransferFile::begin(const std::string& name, bool save) {
    abandon();
    name_ = name;
    save_ = save;
    lost_write_ = false;
}

void TransferFile::abandon() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    discard_temporary();
    mode_ = Mode::none;
}

std::int32_t TransferFile::open_for_read(std::int32_t* size) {
    if (file_ != nullptr) return -3;
    std::FILE* f = std::fopen(name_.c_str(), "rb");
    if (f == nullptr) return -3;
    long end = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return -3;
    }
    file_ = f;
    mode_ = Mode::reading;
    position_ = 0;
    *size = static_cast<std::int32_t>(end);
    return 0;
}

std::int32_t TransferFile::open_for_write() {
    if (!save_ || file_ != nullptr) return -3;
    // Through a symbolic link the file at its end is replaced, and the link
    // stays a link.
    target_ = port::final_target(name_);
    // A target the host may not write to (read-only, a folder) is refused
    // now, as opening it for writing would be; only its absence is fine.
    if (std::FILE* existing = std::fopen(target_.c_str(), "r+b")) {
        std::fclose(existing);
    } else if (errno != ENOENT) {
        return -3;
    }
    std::FILE* f = create_temporary();
    if (f == nullptr) return -3;
    file_ = f;
    mode_ = Mode::writing;
    position_ = 0;
    write_failed_ = false;
    return 0;
}

std::int32_t TransferFile::read(char* buf, std::size_t max, std::size_t* got) {
    *got = 0;
    if (mode_ != Mode::reading) return -3;
    std::size_t n = std::fread(buf, 1, max, file_);
    if (std::ferror(file_)) return -3;
    position_ += static_cast<std::int64_t>(n);
    *got = n;
    return 0;
}

std::int32_t TransferFile::write(const char* data, std::size_t len) {
    if (mode_ != Mode::writing) return -3;
    if (std::fwrite(data, 1, len, file_) != len) {
        write_failed_ = true;
        return -3;
    }
    position_ += static_cast<std::int64_t>(len);
    return 0;
}

void TransferFile::fail_write() {
    if (mode_ == Mode::writing) write_failed_ = true;
}

std::int32_t TransferFile::close() {
    if (file_ == nullptr) return -3;
    // A close that cannot flush what was written is a failed save.
    bool flushed = std::fclose(file_) == 0;
    file_ = nullptr;
    Mode was = mode_;
    mode_ = Mode::none;
    if (was != Mode::writing) return flushed ? 0 : -3;
    if (!flushed || write_failed_ || !port::replace_file(temporary_, target_)) {
        discard_temporary();
        lost_write_ = true;
        return -3;
    }
    temporary_.clear();
    lost_write_ = false;
    return 0;
}

std::FILE* TransferFile::create_temporary() {
    // Beside the target, so that putting it in place is a rename within one
    // folder; a name already taken (another save, a crashed one) is skipped.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = target_ + ".~lumo" + std::to_string(attempt);
        std::FILE* f = port::create_new_file(candidate, target_);
        if (f != nullptr) {
            temporary_ = candidate;
            return f;
        }
        std::FILE* taken = std::fopen(candidate.c_str(), "rb");
        if (taken == nullptr) return nullptr;  // not a name clash: the folder is unusable
        std::fclose(taken);
    }
    return nullptr;
}

void TransferFile::discard_temporary() {
    if (temporary_.empty()) return;
    std::remove(temporary_.c_str());
    temporary_.clear();
}

}  // namespace Zocc

#include "comm/transfer_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "port/files.h"

namespace Zocc {

namespace {

// How much of a file open for reading one read from the disk takes: what its
// size promises and a byte more, which meets the end in the same read; at
// least kReadAheadMin; so a file of up to kWholeFileMax is read whole at its
// open, and a far larger one, which a 32-bit host might not hold whole, in
// pieces of that size.
constexpr std::int64_t kReadAheadMin = 64 * 1024;
constexpr std::int64_t kWholeFileMax = 4 * 1024 * 1024;

bool read_whole(std::FILE* f, std::string* bytes) {
    bytes->clear();
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
    return std::ferror(f) == 0;
}

}  // namespace

TransferFile::~TransferFile() {
    release();
}

void TransferFile::begin(const std::string& name, bool save) {
    abandon();
    name_ = name;
    save_ = save;
    lost_write_ = false;
}

void TransferFile::abandon() {
    if (file_ != nullptr || mode_ == Mode::writing) touch_disk();
    release();
}

void TransferFile::release() {
    if (mode_ == Mode::writing) {
        discard_written();
    } else if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    mode_ = Mode::none;
    drop_read_ahead();
}

std::int32_t TransferFile::finish() {
    if (file_ == nullptr) return 0;
    touch_disk();
    if (mode_ != Mode::writing || end_marked_) return close();
    // Without its end mark the controller may have stopped anywhere.
    discard_written();
    mode_ = Mode::none;
    lost_write_ = true;
    return -3;
}

std::int32_t TransferFile::open_for_read(std::int32_t* size) {
    // A save only writes: a read request then comes from a dialogue the
    // controller has not ended (a load that failed here, its requests late),
    // and is never served from the file the host is saving to.
    if (save_ || file_ != nullptr) return -3;
    touch_disk();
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
    // Read anew at every open: the file may have changed since the last.
    drop_read_ahead();
    unread_ = end;
    read_ahead();
    *size = static_cast<std::int32_t>(end);
    return 0;
}

std::int32_t TransferFile::open_for_write() {
    if (file_ != nullptr) {
        // A second open cannot start a new file, and the controller, told
        // so, may not go on with the first one: it fails.
        fail_write();
        return -3;
    }
    if (!save_) return -3;
    touch_disk();
    // Through a symbolic link the file at its end is replaced, and the link
    // stays a link.
    target_ = port::final_target(name_);
    // A target the host may not write to (read-only, a folder) is refused
    // now, as opening it for writing would be; only its absence is fine.
    std::FILE* existing = std::fopen(target_.c_str(), "r+b");
    if (existing == nullptr && errno != ENOENT) return -3;
    std::FILE* f = create_temporary();
    if (f == nullptr && existing != nullptr) f = open_in_place(existing);
    if (existing != nullptr) std::fclose(existing);
    if (f == nullptr) return -3;
    file_ = f;
    mode_ = Mode::writing;
    position_ = 0;
    write_failed_ = false;
    end_marked_ = false;
    return 0;
}

std::int32_t TransferFile::read(char* buf, std::size_t max, std::size_t* got) {
    *got = 0;
    if (mode_ != Mode::reading) return -3;
    while (ahead_.size() - ahead_at_ < max && !read_to_end_ && !read_failed_) read_ahead();
    std::size_t have = ahead_.size() - ahead_at_;
    // A read that reaches the spot where the file failed fails, as the read
    // from the disk did.
    if (have < max && read_failed_) return -3;
    std::size_t n = std::min(have, max);
    std::memcpy(buf, ahead_.data() + ahead_at_, n);
    ahead_at_ += n;
    position_ += static_cast<std::int64_t>(n);
    *got = n;
    return 0;
}

void TransferFile::read_ahead() {
    touch_disk();
    ahead_.erase(0, ahead_at_);
    ahead_at_ = 0;
    auto want = static_cast<std::size_t>(std::clamp(unread_ + 1, kReadAheadMin, kWholeFileMax + 1));
    std::size_t had = ahead_.size();
    ahead_.resize(had + want);
    std::size_t n = std::fread(ahead_.data() + had, 1, want, file_);
    ahead_.resize(had + n);
    unread_ -= static_cast<std::int64_t>(n);
    if (std::ferror(file_)) {
        read_failed_ = true;
    } else if (n < want) {
        read_to_end_ = true;
    }
}

void TransferFile::drop_read_ahead() {
    std::string().swap(ahead_);
    ahead_at_ = 0;
    unread_ = 0;
    read_to_end_ = false;
    read_failed_ = false;
}

void TransferFile::touch_disk() const {
    if (before_disk_work_) before_disk_work_();
}

std::int32_t TransferFile::write(const char* data, std::size_t len) {
    if (mode_ != Mode::writing) return -3;
    touch_disk();
    end_marked_ = false;
    if (std::fwrite(data, 1, len, file_) != len) {
        write_failed_ = true;
        return -3;
    }
    position_ += static_cast<std::int64_t>(len);
    return 0;
}

void TransferFile::mark_end() {
    if (mode_ == Mode::writing) end_marked_ = true;
}

void TransferFile::fail_write() {
    if (mode_ == Mode::writing) write_failed_ = true;
}

void TransferFile::lose_line() {
    if (mode_ == Mode::writing) {
        write_failed_ = true;
    } else if (save_) {
        lost_write_ = true;
    }
}

std::int32_t TransferFile::close() {
    if (file_ == nullptr) return -3;
    touch_disk();
    drop_read_ahead();
    std::FILE* f = file_;
    file_ = nullptr;
    Mode was = mode_;
    mode_ = Mode::none;
    // A close that cannot flush what was written is a failed save.
    bool whole = std::fclose(f) == 0;
    if (was != Mode::writing) return whole ? 0 : -3;
    whole = whole && !write_failed_;
    if (whole && !in_place_) whole = port::replace_file(temporary_, target_);
    if (!whole) {
        discard_written();
        lost_write_ = true;
        return -3;
    }
    temporary_.clear();
    in_place_ = false;
    backup_.clear();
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

std::FILE* TransferFile::open_in_place(std::FILE* existing) {
    if (!read_whole(existing, &backup_)) return nullptr;
    std::FILE* f = std::fopen(target_.c_str(), "wb");
    if (f == nullptr) {
        backup_.clear();
        return nullptr;
    }
    in_place_ = true;
    return f;
}

void TransferFile::discard_written() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (in_place_) {
        if (std::FILE* f = std::fopen(target_.c_str(), "wb")) {
            std::fwrite(backup_.data(), 1, backup_.size(), f);
            std::fclose(f);
        }
        in_place_ = false;
        backup_.clear();
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace Zocc

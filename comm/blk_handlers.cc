#include "comm/blk_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "comm/blk_transfer.h"
#include "comm/rcc_commu.h"
#include "comm/rcc_svld.h"

namespace Zocc {

namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFailed = -3;
constexpr std::uint8_t kCompressed = 0x08;  // flag bit of the request header
constexpr std::uint8_t kCompressedReply = 0x40;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint32_t kNameField = 12;
constexpr std::uint32_t kFileReplySize = 24;

const SioCommand sio_cmds[] = {
    {'A', blk_open_rd}, {'B', blk_open_wr}, {'C', blk_read},
    {'D', blk_write},   {'E', blk_close},   {'F', blk_nop},
};

void put_be32(std::uint8_t* at, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_be32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
}

// The 4-byte request header; a request shorter than that counts zeros.
void request_header(const std::uint8_t* data, std::uint32_t size, std::uint8_t header[4]) {
    for (std::uint32_t i = 0; i < 4; ++i) header[i] = i < size ? data[i] : 0;
}

bool compressed(const std::uint8_t header[4]) {
    return (header[0] & kCompressed) != 0;
}

// The reply of 'A', 'B' and 'F': the placeholder name, status, size, zeros.
std::uint32_t file_reply(std::uint8_t* reply, std::int32_t status, std::int32_t size) {
    std::memset(reply, 0, kFileReplySize);
    std::memcpy(reply, xfer_placeholder, std::strlen(xfer_placeholder));
    put_be32(reply + kNameField, status);
    put_be32(reply + kNameField + 4, size);
    return kFileReplySize;
}

// Status and the echoed header, 0x40 added to its first byte when asked.
std::uint32_t status_reply(std::uint8_t* reply, std::int32_t status, const std::uint8_t* data,
                           std::uint32_t size, bool mark_compressed) {
    put_be32(reply, status);
    request_header(data, size, reply + 4);
    if (mark_compressed && compressed(reply + 4)) reply[4] += kCompressedReply;
    return 8;
}

bool write_all(std::FILE* f, const std::uint8_t* bytes, std::size_t n) {
    return n == 0 || std::fwrite(bytes, 1, n, f) == n;
}

// Puts a finished save in place of its target. std::filesystem replaces an
// existing target on every platform (std::rename does not on Windows).
bool replace_file(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return !ec;
}

void remove_file(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(name, ec);
}

}  // namespace

BlockContext::BlockContext(CCommuImpl& session, bool save)
    : session(session), save(save), lzss(std::make_unique<LzssState>()) {
    lzss_init(*lzss);
}

BlockContext::~BlockContext() {
    if (temp_name.empty()) return;
    // The controller never closed the save: the previous file stays.
    if (session.xfer_file != nullptr) {
        std::fclose(session.xfer_file);
        session.xfer_file = nullptr;
    }
    remove_file(temp_name);
}

BlockHandler find_sio_handler(std::uint8_t command) {
    for (const SioCommand& c : sio_cmds) {
        if (c.command == command) return c.handler;
    }
    return nullptr;
}

std::uint32_t blk_open_rd(BlockContext& ctx, const std::uint8_t*, std::uint32_t,
                          std::uint8_t* reply, std::int32_t* result) {
    CCommuImpl& s = ctx.session;
    std::int32_t size = 0;
    *result = kFailed;
    if (s.xfer_file == nullptr) {
        s.xfer_file = std::fopen(s.xfer_name.c_str(), "rb");
        if (s.xfer_file != nullptr) {
            long end = -1;
            if (std::fseek(s.xfer_file, 0, SEEK_END) == 0) end = std::ftell(s.xfer_file);
            if (end >= 0 && std::fseek(s.xfer_file, 0, SEEK_SET) == 0) {
                size = static_cast<std::int32_t>(end);
                *result = kOk;
            } else {
                std::fclose(s.xfer_file);
                s.xfer_file = nullptr;
            }
        }
    }
    return file_reply(reply, *result, size);
}

std::uint32_t blk_open_wr(BlockContext& ctx, const std::uint8_t*, std::uint32_t,
                          std::uint8_t* reply, std::int32_t* result) {
    CCommuImpl& s = ctx.session;
    *result = kFailed;
    // A load only reads its file: the host's program is never overwritten.
    if (ctx.save && s.xfer_file == nullptr) {
        // Written beside the target and put in its place at the close, so a
        // save that fails leaves the previous file as it was.
        std::string temp = s.xfer_name + ".lumo-part";
        s.xfer_file = std::fopen(temp.c_str(), "wb");
        if (s.xfer_file != nullptr) {
            ctx.temp_name = temp;
            *result = kOk;
        }
    }
    return file_reply(reply, *result, 0);
}

std::uint32_t blk_read(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                       std::uint8_t* reply, std::int32_t* result) {
    std::FILE* f = ctx.session.xfer_file;
    std::uint8_t header[4];
    request_header(data, size, header);
    if (f == nullptr) {
        *result = kFailed;
        return status_reply(reply, kFailed, data, size, true);
    }
    std::uint8_t* out = reply + 8;
    std::size_t taken = 0;
    if (!compressed(header)) {
        taken = std::fread(out, 1, kBlockReadMax, f);
    } else {
        std::vector<std::uint8_t>& queue = ctx.lzss->out;
        while (queue.size() < kBlockReadMax && !ctx.read_ended) {
            char piece[kBlockReadMax];
            std::size_t n = std::fread(piece, 1, sizeof piece, f);
            lzss_encode(*ctx.lzss, std::string_view(piece, n), false);
            if (n < sizeof piece) {
                lzss_encode(*ctx.lzss, std::string_view(), true);
                ctx.read_ended = true;
            }
        }
        taken = std::min<std::size_t>(queue.size(), kBlockReadMax);
        std::memcpy(out, queue.data(), taken);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    if (std::ferror(f)) {
        *result = kFailed;
        return status_reply(reply, kFailed, data, size, true);
    }
    *result = kOk;
    return status_reply(reply, kOk, data, size, true) + static_cast<std::uint32_t>(taken);
}

std::uint32_t blk_write(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                        std::uint8_t* reply, std::int32_t* result) {
    std::FILE* f = ctx.session.xfer_file;
    std::uint8_t header[4];
    request_header(data, size, header);
    *result = kFailed;
    // Only a save writes, and only into the file its 'B' opened.
    if (f == nullptr || ctx.temp_name.empty() || size < 5) {
        return status_reply(reply, *result, data, size, true);
    }
    if (data[4] == kSub) {
        *result = kOk;
        return status_reply(reply, *result, data, size, true);
    }
    std::uint32_t count = size >= 8 ? get_be32(data + 4) : 0;
    if (size < 8 || count > size - 8) return status_reply(reply, *result, data, size, true);
    const std::uint8_t* bytes = data + 8;
    bool written;
    if (!compressed(header)) {
        written = write_all(f, bytes, count);
    } else {
        std::vector<std::uint8_t>& decoded = ctx.lzss->out;
        decoded.clear();
        lzss_decode(*ctx.lzss, bytes, count);
        // Decoded data is text: it ends at a zero byte.
        std::size_t n = 0;
        while (n < decoded.size() && decoded[n] != 0) ++n;
        written = write_all(f, decoded.data(), n);
    }
    if (written) *result = kOk;
    return status_reply(reply, *result, data, size, true);
}

std::uint32_t blk_close(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                        std::uint8_t* reply, std::int32_t* result) {
    CCommuImpl& s = ctx.session;
    *result = kFailed;
    if (s.xfer_file != nullptr) {
        // A close that cannot flush what was written is a failed save.
        bool closed = std::fclose(s.xfer_file) == 0;
        s.xfer_file = nullptr;
        if (!ctx.temp_name.empty()) {
            if (closed) closed = replace_file(ctx.temp_name, s.xfer_name);
            if (!closed) remove_file(ctx.temp_name);
            ctx.temp_name.clear();
        }
        if (closed) *result = kOk;
    }
    return status_reply(reply, *result, data, size, false);
}

std::uint32_t blk_nop(BlockContext&, const std::uint8_t*, std::uint32_t, std::uint8_t* reply,
                      std::int32_t* result) {
    *result = kOk;
    return file_reply(reply, kOk, 0);
}

}  // namespace Zocc

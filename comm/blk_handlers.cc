#include "comm/blk_handlers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "comm/control_bytes.h"
#include "comm/rcc_svld.h"
#include "comm/results.h"
#include "comm/transfer_context.h"

namespace Zocc {

namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFailed = to_int(BlockResult::kFileFailed);
constexpr std::uint8_t kCompressed = 0x08;  // flag bit of the request header
constexpr std::uint8_t kCompressedReply = 0x40;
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

// The data of a 'D' request into the file being saved: its status.
std::int32_t store_request(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size) {
    TransferFile& file = ctx.transfer.file();
    // Only the file a save's 'B' opened is written (never during a load).
    if (!file.is_writing() || size < 5) return kFailed;
    if (data[4] == kSub) {
        file.mark_end();
        return kOk;
    }
    std::uint32_t count = size >= 8 ? get_be32(data + 4) : 0;
    if (size < 8 || count > size - 8) return kFailed;
    const char* bytes = reinterpret_cast<const char*>(data + 8);
    if (!compressed(data)) return file.write(bytes, count);
    std::vector<std::uint8_t>& decoded = ctx.lzss->out;
    decoded.clear();
    lzss_decode(*ctx.lzss, data + 8, count);
    // Program text holds no zero byte: one in the decoded text is a match
    // into ring cells never written, a corrupted stream. Refused whole, so
    // that no byte is dropped while the write reports success.
    if (std::find(decoded.begin(), decoded.end(), 0) != decoded.end()) return kFailed;
    return file.write(reinterpret_cast<const char*>(decoded.data()), decoded.size());
}

}  // namespace

BlockContext::BlockContext(TransferContext& context)
    : transfer(context), lzss(std::make_unique<LzssState>()) {
    lzss_init(*lzss);
}

void BlockContext::restart_coder() {
    lzss_init(*lzss);
    read_ended = false;
}

BlockHandler find_sio_handler(std::uint8_t command) {
    for (const SioCommand& c : sio_cmds) {
        if (c.command == command) return c.handler;
    }
    return nullptr;
}

std::uint32_t blk_open_rd(BlockContext& ctx, const std::uint8_t*, std::uint32_t,
                          std::uint8_t* reply, std::int32_t* result) {
    std::int32_t size = 0;
    *result = ctx.transfer.file().open_for_read(&size);
    if (*result == kOk) ctx.restart_coder();
    return file_reply(reply, *result, *result == kOk ? size : 0);
}

std::uint32_t blk_open_wr(BlockContext& ctx, const std::uint8_t*, std::uint32_t,
                          std::uint8_t* reply, std::int32_t* result) {
    // A load never opens its file for writing; a save writes a new file that
    // takes the target's place at the close.
    *result = ctx.transfer.file().open_for_write();
    if (*result == kOk) ctx.restart_coder();
    return file_reply(reply, *result, 0);
}

std::uint32_t blk_read(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                       std::uint8_t* reply, std::int32_t* result) {
    TransferFile& file = ctx.transfer.file();
    std::uint8_t header[4];
    request_header(data, size, header);
    *result = kFailed;
    if (!file.is_open() || file.is_writing()) return status_reply(reply, kFailed, data, size, true);
    char* out = reinterpret_cast<char*>(reply + 8);
    std::size_t taken = 0;
    if (!compressed(header)) {
        if (file.read(out, kBlockReadMax, &taken) != kOk)
            return status_reply(reply, kFailed, data, size, true);
    } else {
        std::vector<std::uint8_t>& queue = ctx.lzss->out;
        while (queue.size() < kBlockReadMax && !ctx.read_ended) {
            char piece[kBlockReadMax];
            std::size_t n = 0;
            if (file.read(piece, sizeof piece, &n) != kOk)
                return status_reply(reply, kFailed, data, size, true);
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
    *result = kOk;
    return status_reply(reply, kOk, data, size, true) + static_cast<std::uint32_t>(taken);
}

std::uint32_t blk_write(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                        std::uint8_t* reply, std::int32_t* result) {
    TransferFile& file = ctx.transfer.file();
    *result = store_request(ctx, data, size);
    // A refused write leaves a gap in the file: it must not take the
    // target's place, whatever the controller's close says.
    if (*result != kOk) file.fail_write();
    return status_reply(reply, *result, data, size, true);
}

std::uint32_t blk_close(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                        std::uint8_t* reply, std::int32_t* result) {
    // A save's new file takes the target's place here, unless a write failed.
    *result = ctx.transfer.file().close();
    return status_reply(reply, *result, data, size, false);
}

std::uint32_t blk_nop(BlockContext&, const std::uint8_t*, std::uint32_t, std::uint8_t* reply,
                      std::int32_t* result) {
    *result = kOk;
    return file_reply(reply, kOk, 0);
}

}  // namespace Zocc

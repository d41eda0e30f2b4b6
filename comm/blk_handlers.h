// The six requests of the block protocol and what the library does for each.
// A handler reads the request data, writes the reply data into reply (room
// for kBlockReplyMax bytes), stores its status (0 or -3) in *result and
// returns the reply length.
#pragma once

#include <cstdint>
#include <memory>

#include "comm/block_frame.h"
#include "comm/lzss.h"

namespace Zocc {

class TransferContext;

// What the handlers keep for one transfer, handed to each of them by the
// dialogue that runs it. The host file itself is the transfer's file, which
// the driver closes (or abandons) after the transfer.
class BlockContext {
  public:
    explicit BlockContext(TransferContext& transfer);
    BlockContext(const BlockContext&) = delete;
    BlockContext& operator=(const BlockContext&) = delete;

    // Every open starts the compressed streams afresh: a controller may
    // open the file again within one transfer.
    void restart_coder();

    TransferContext& transfer;
    std::unique_ptr<LzssState> lzss;
    bool read_ended = false;  // the compressed stream of a load is complete
};

using BlockHandler = std::uint32_t (*)(BlockContext& ctx, const std::uint8_t* data,
                                       std::uint32_t size, std::uint8_t* reply,
                                       std::int32_t* result);

std::uint32_t blk_open_rd(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                          std::uint8_t* reply, std::int32_t* result);
std::uint32_t blk_open_wr(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                          std::uint8_t* reply, std::int32_t* result);
std::uint32_t blk_read(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                       std::uint8_t* reply, std::int32_t* result);
std::uint32_t blk_write(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                        std::uint8_t* reply, std::int32_t* result);
std::uint32_t blk_close(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                        std::uint8_t* reply, std::int32_t* result);
std::uint32_t blk_nop(BlockContext& ctx, const std::uint8_t* data, std::uint32_t size,
                      std::uint8_t* reply, std::int32_t* result);

struct SioCommand {
    std::uint8_t command;
    BlockHandler handler;
};
// The handler of a command byte, or null.
BlockHandler find_sio_handler(std::uint8_t command);

}  // namespace Zocc

#include "comm/results.h"

namespace Zocc {

namespace {

struct ResultName {
    std::int32_t value;
    const char* name;
};

template <std::size_t N>
const char* find_name(const ResultName (&table)[N], std::int32_t value) {
    for (const ResultName& row : table) {
        if (row.value == value) return row.name;
    }
    return nullptr;
}

const ResultName kCommandNames[] = {
    {to_int(CommandResult::kOk), "done"},
    {to_int(CommandResult::kTimedOut), "timed out with nothing collected"},
    {to_int(CommandResult::kPartial), "timed out after part of the response"},
};

const ResultName kTransferNames[] = {
    {to_int(TransferResult::kTimedOut), "controller quiet"},
    {to_int(TransferResult::kTransmission), "transmission failed"},
    {to_int(TransferResult::kFileFailed), "file request failed"},
};

// The two meanings of -514 share one row: the number alone cannot tell them.
const ResultName kBlockNames[] = {
    {to_int(BlockResult::kFileFailed), "request failed"},
    {to_int(BlockResult::kCutOff), "frame cut off"},
    {to_int(BlockResult::kQuietIdle), "quiet while idle"},
    {to_int(BlockResult::kQuietInFrame), "quiet in a frame, or unknown request"},
    {to_int(BlockResult::kBadTwice), "request bad twice"},
    {to_int(BlockResult::kRefusedTwice), "reply refused twice"},
    {to_int(BlockResult::kNoAckToEnq), "no answer to ENQ"},
    {to_int(BlockResult::kNoAckToReply), "no answer to reply"},
    {to_int(BlockResult::kNakToEnq), "ENQ refused"},
};

}  // namespace

const char* command_result_name(std::int32_t result) {
    return find_name(kCommandNames, result);
}

const char* transfer_result_name(std::int32_t result) {
    return find_name(kTransferNames, result);
}

const char* block_result_name(std::int32_t result) {
    return find_name(kBlockNames, result);
}

}  // namespace Zocc

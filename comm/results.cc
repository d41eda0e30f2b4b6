#include "comm/results.h"

namespace Zocc {

namespace {

struct FailureText {
    TransferResult result;
    const char* load;
    const char* save;
};

// These texts are what hosts see and match on: they stay as they are, their
// spacing included.
const FailureText kTransferTexts[] = {
    {TransferResult::kFileFailed, "It failed in Open of the file. ",
     "It failed in Open of the file. "},
    {TransferResult::kTransmission, "It failed in the transmission of the <load> command.",
     "It failed in the transmission of the <save> command."},
    {TransferResult::kTimedOut, "Timeout error occurred.  Please restart the application. ",
     "Timeout error occurred.  Please restart the application. "},
};

const char kFatal[] = "Fatal error occurred.  Please restart the application. ";

}  // namespace

const char* transfer_failure_text(std::int32_t result, bool save) {
    for (const FailureText& row : kTransferTexts) {
        if (to_int(row.result) == result) return save ? row.save : row.load;
    }
    return kFatal;
}

}  // namespace Zocc

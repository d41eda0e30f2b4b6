// The texts a failed transfer reports: hosts match on them byte for byte.
#include "comm/results.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using Zocc::transfer_failure_text;

// Only -2 words its text by direction, naming the <load> or the <save> command; -3 and -1 read the
// same both ways, and the remaining codes, down to INT32_MIN, give kFatal.
TEST(TransferFailureText, EachResultHasItsTextForLoadAndSave) {
    // The double blank and the trailing blank are part of the expected text; trimming either
    // breaks the match.
    const char kFatal[] = "Fatal error occurred.  Please restart the application. ";
    struct Case {
        std::int32_t result;
        const char* load;
        const char* save;
    };
    const Case cases[] = {
        {-3, "It failed in Open of the file. ", "It failed in Open of the file. "},
        {-2, "It failed in the transmission of the <load> command.",
         "It failed in the transmission of the <save> command."},
        {-1, "Timeout error occurred.  Please restart the application. ",
         "Timeout error occurred.  Please restart the application. "},
        // The block protocol's own failures, both meanings of -514 included.
        {-10, kFatal, kFatal},
        {-40, kFatal, kFatal},
        {-41, kFatal, kFatal},
        {-50, kFatal, kFatal},
        {-51, kFatal, kFatal},
        {-61, kFatal, kFatal},
        {-514, kFatal, kFatal},
        {INT32_MIN, kFatal, kFatal},
    };
    for (const Case& c : cases) {
        // Names the result code in a failure message, since the loop shares its two checks among
        // all rows.
        SCOPED_TRACE(c.result);
        // The std::string makes this compare characters; two bare char pointers would compare by
        // address. The flag is false for load, true for save.
        EXPECT_EQ(std::string(transfer_failure_text(c.result, false)), c.load);
        EXPECT_EQ(std::string(transfer_failure_text(c.result, true)), c.save);
    }
}

}  // namespace

/*
 * Passes both word tests on unchanged to Zocc's comparisons, which ignore letter case.
 */
#include "sim/words.h"

#include "comm/ascii_case.h"

namespace qorsim {

bool starts_with_word(std::string_view text, std::string_view word) {
    return Zocc::starts_with_ignoring_case(text, word);
}

bool same_word(std::string_view a, std::string_view b) {
    return Zocc::equals_ignoring_case(a, b);
}

}  // namespace qorsim

#include "sim/words.h"

#include <cctype>

namespace qorsim {

namespace {

int folded(char c) {
    return std::toupper(static_cast<unsigned char>(c));
}

}  // namespace

bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (folded(text[i]) != folded(word[i])) return false;
    }
    return true;
}

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_word(a, b);
}

}  // namespace qorsim

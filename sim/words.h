// Words of the controller's language (commands, names, keywords) compare
// without regard to letter case.
#pragma once

#include <string_view>

namespace qorsim {

bool same_word(std::string_view a, std::string_view b);
// text begins with word, letter case aside.
bool starts_with_word(std::string_view text, std::string_view word);

}  // namespace qorsim

// The backup tool's tables for people: columns aligned with two blanks
// between them, and any text on one line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lumo_tool::backup {

// The rows (the first is the heading) as lines, each column as wide as its
// widest cell; a cell of a column for which right_aligned says true is
// padded on its left (numbers), any other on its right. No line ends in a
// blank.
std::string aligned_table(const std::vector<std::vector<std::string>>& rows,
                          const std::function<bool(std::size_t column)>& right_aligned = nullptr);

// The text with each control character (a line break, a tab) a blank, and
// no blank at its end: a controller's text as one cell of a table.
std::string one_line(const std::string& text);

}  // namespace lumo_tool::backup

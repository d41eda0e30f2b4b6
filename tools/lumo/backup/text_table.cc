/*
 * Lays out cells as aligned columns and flattens text so that it fits in one cell. aligned_table
 * goes over the rows twice, first to find each column's width in bytes, then to pad and join the
 * cells.
 */
#include "tools/lumo/backup/text_table.h"

#include <algorithm>

namespace lumo_tool::backup {

std::string aligned_table(const std::vector<std::vector<std::string>>& rows,
                          const std::function<bool(std::size_t column)>& right_aligned) {
    if (rows.empty()) return "";
    // The heading fixes the number of columns: a row may have fewer cells but never more, since
    // widths is indexed by the cell's position.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::string pad(widths[i] - row[i].size(), ' ');
            if (i > 0) line += "  ";
            line += right_aligned && right_aligned(i) ? pad + row[i] : row[i] + pad;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string one_line(const std::string& text) {
    std::string out;
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would otherwise
    // be negative and turn into blanks.
    for (char c : text) out += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace lumo_tool::backup

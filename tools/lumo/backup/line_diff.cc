/*
 * Builds a unified diff by cutting both texts into lines, finding an edit script between them and
 * grouping its changes into hunks with context. The script holds operations and line indexes, not
 * text, so the hunk loop looks each line up again in the two line vectors. Equal texts return
 * before any of this work.
 */
#include "tools/lumo/backup/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumo_tool::backup {

namespace {

constexpr std::size_t kContext = 3;
// Beyond this many line pairs the texts are shown as one replacement: a
// program memory's text is a few thousand lines at most.
constexpr std::uint64_t kMostPairs = 16'000'000;

// Each line keeps its LF, so a last line "b" differs from "b\n" and a lost line end shows as a
// change. An empty text has no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t lf = text.find('\n', at);
        std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The index paired with kSame or kRemoved counts in the old text, the one paired with kAdded in
// the new.
enum class Op { kSame, kRemoved, kAdded };

// The edit script by the longest common subsequence of lines.
std::vector<std::pair<Op, std::size_t>> edit_script(const std::vector<std::string>& a,
                                                    const std::vector<std::string>& b) {
    std::vector<std::pair<Op, std::size_t>> script;
    std::size_t n = a.size(), m = b.size();
    // 4000 by 4000 lines is exactly the limit and still gets the table, which takes four bytes a
    // cell.
    if (static_cast<std::uint64_t>(n) * m > kMostPairs) {
        for (std::size_t i = 0; i < n; ++i) script.push_back({Op::kRemoved, i});
        for (std::size_t j = 0; j < m; ++j) script.push_back({Op::kAdded, j});
        return script;
    }
    // at(i, j) is the length of the longest common subsequence of a from i on and b from j on. The
    // extra last row and column stay 0, as nothing is common with an empty rest.
    std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
    // Backwards, because a cell reads the ones below it, to its right and diagonal to both.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::size_t i = 0, j = 0;
    // Follows the table from the front. On a tie the removal wins: "x" against "y" has 0 both ways
    // and gives -x, then +y.
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            script.push_back({Op::kSame, i});
            ++i;
            ++j;
        } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
            script.push_back({Op::kRemoved, i++});  // a change shows its old lines first
        } else {
            script.push_back({Op::kAdded, j++});
        }
    }
    return script;
}

std::string shown(const std::string& line) {
    if (!line.empty() && line.back() == '\n') return line;
    return line + "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(const std::string& before, const std::string& after,
                         const std::string& name) {
    if (before == after) return {};
    std::vector<std::string> a = lines_of(before), b = lines_of(after);
    auto script = edit_script(a, b);
    std::string out = "--- a/" + name + "\n+++ b/" + name + "\n";
    std::size_t k = 0;
    while (k < script.size()) {
        // The next change, with its context; changes closer than twice the
        // context share a hunk.
        while (k < script.size() && script[k].first == Op::kSame) ++k;
        if (k == script.size()) break;
        std::size_t start = k >= kContext ? k - kContext : 0;
        std::size_t end = k;
        for (;;) {
            while (end < script.size() && script[end].first != Op::kSame) ++end;
            std::size_t same = end;
            while (same < script.size() && script[same].first == Op::kSame) ++same;
            // Six equal lines between two changes are just the context of both, so they join;
            // seven make two hunks. The gap also keeps the next start behind this hunk's end.
            if (same < script.size() && same - end <= 2 * kContext) {
                end = same;
                continue;
            }
            end = std::min(script.size(), end + kContext);
            break;
        }
        std::size_t a_start = 0, b_start = 0, a_count = 0, b_count = 0;
        // Where the hunk starts in each text: the lines before it.
        for (std::size_t q = 0; q < start; ++q) {
            if (script[q].first != Op::kAdded) ++a_start;
            if (script[q].first != Op::kRemoved) ++b_start;
        }
        std::string body;
        for (std::size_t q = start; q < end; ++q) {
            auto [op, index] = script[q];
            if (op == Op::kSame) {
                body += " " + shown(a[index]);
                ++a_count;
                ++b_count;
            } else if (op == Op::kRemoved) {
                body += "-" + shown(a[index]);
                ++a_count;
            } else {
                body += "+" + shown(b[index]);
                ++b_count;
            }
        }
        // An empty side names the line before it, and a count of 1 is left out: two lines added to
        // an empty text give "-0,0 +1,2".
        auto range = [](std::size_t from, std::size_t count) {
            return std::to_string(count == 0 ? from : from + 1) +
                   (count == 1 ? "" : "," + std::to_string(count));
        };
        out += "@@ -" + range(a_start, a_count) + " +" + range(b_start, b_count) + " @@\n" + body;
        k = end;
    }
    return out;
}

}  // namespace lumo_tool::backup

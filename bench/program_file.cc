#include "bench/program_file.h"

#include <cstdio>

namespace bench {

namespace {

constexpr std::size_t kLinesPerProgram = 60;
constexpr std::size_t kLineSize = 64;     // CR LF included
constexpr std::size_t kShortestLine = 8;  // "    ; x" and CR LF

std::string header(int number) {
    char buf[40];
    std::snprintf(buf, sizeof buf, ".PROGRAM bench%05d()\r\n", number);
    return buf;
}

const std::string kEnd = ".END\r\n";

// A body line of exactly size bytes (at least kShortestLine).
std::string body_line(int program, std::size_t line, std::size_t size) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "    LMOVE p%05d_%03zu ; ", program, line);
    std::string text = size >= 2 + 25 ? buf : "    ; ";
    while (text.size() + 2 < size) text += static_cast<char>('a' + text.size() % 26);
    text.resize(size - 2);
    return text + "\r\n";
}

}  // namespace

std::string program_text_of_size(std::size_t size) {
    std::string text;
    text.reserve(size);
    const std::size_t fixed = header(0).size() + kEnd.size();
    const std::size_t full = fixed + kLinesPerProgram * kLineSize;
    for (int number = 1;; ++number) {
        std::size_t left = size - text.size();
        text += header(number);
        // The last program takes what is left: whole lines, then one that fits.
        std::size_t body = left >= full + fixed + kShortestLine ? full - fixed : left - fixed;
        for (std::size_t line = 1; body > 0; ++line) {
            std::size_t n = body >= kLineSize + kShortestLine ? kLineSize : body;
            text += body_line(number, line, n);
            body -= n;
        }
        text += kEnd;
        if (text.size() >= size) break;
    }
    return text;
}

}  // namespace bench

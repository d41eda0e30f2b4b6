// Controller text as the person at the terminal sees it, and answers read
// from the person.
#pragma once

#include <cstddef>
#include <string>

namespace lumo_tool {

// The text with every CR LF turned into LF (the controller ends its lines
// with CR LF; a terminal or a pipe wants LF).
std::string to_display(const std::string& text);
// The longest text the library hands over at once: a longer line comes in
// pieces of this size, each without a line end but the last.
constexpr std::size_t kLinePiece = 4095;
// True for a piece of a line longer than the library hands over at once.
bool is_piece(const std::string& line);
// True for a line the controller ends without a line end: a question that
// waits for a typed answer (a piece of a longer line is none).
bool is_question(const std::string& line);

// to_display for a line that arrives in pieces: the CR that ends one piece
// is held back until the next shows whether its LF follows.
class DisplayText {
  public:
    std::string next(const std::string& piece);

  private:
    bool cr_held_ = false;
};
// Prints question (without line end) and reads the person's answer from
// standard input; false at the end of input or on Ctrl-C.
bool ask_person(const std::string& question, std::string& answer);

}  // namespace lumo_tool

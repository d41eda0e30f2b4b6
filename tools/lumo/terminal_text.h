// Controller text as the person at the terminal sees it, and answers read
// from the person.
#pragma once

#include <string>

namespace lumo_tool {

// The text with every CR LF turned into LF (the controller ends its lines
// with CR LF; a terminal or a pipe wants LF).
std::string to_display(const std::string& text);
// The most the library hands over as one line: a longer line comes in
// pieces of this size, and only its last piece ends with the line end.
constexpr size_t kLinePieceBytes = 4095;
// True for such a piece that more of its line follows.
bool is_line_piece(const std::string& line);
// True for a line the controller ends without a line end: a question that
// waits for a typed answer.
bool is_question(const std::string& line);

// The display text of the lines of one command as the library hands them
// over: a CR that ends a piece of a long line is held until the next piece
// shows whether its LF follows.
class LineDisplay {
  public:
    std::string show(const std::string& line);

  private:
    bool held_cr_ = false;
};
// Prints question (without line end) and reads the person's answer from
// standard input; false at the end of input or on Ctrl-C.
bool ask_person(const std::string& question, std::string& answer);

}  // namespace lumo_tool

// Controller text as the person at the terminal sees it, and answers read
// from the person.
#pragma once

#include <string>

namespace lumo_tool {

// The text with every CR LF turned into LF (the controller ends its lines
// with CR LF; a terminal or a pipe wants LF).
std::string to_display(const std::string& text);
// True for a line the controller ends without a line end: a question that
// waits for a typed answer.
bool is_question(const std::string& line);
// Prints question (without line end) and reads the person's answer from
// standard input; false at the end of input or on Ctrl-C.
bool ask_person(const std::string& question, std::string& answer);

}  // namespace lumo_tool

// --yes and --no: the controller's yes/no questions answered for the person.
//
// A question counts when it offers the choice "Yes:1, No:0" (answered "1" or
// "0") or "(Y/N)" in either case (answered "Y" or "N"). Every other question
// is left to the answer tables, or to the person with --ask.
#pragma once

#include <string>

namespace lumo_tool {

enum class YesNo { kUnset, kYes, kNo };

// True when line is a yes/no question, with the reply for choice (line end
// included) in *reply; false when it is not one or choice is unset.
bool yes_no_reply(const std::string& line, YesNo choice, std::string* reply);

}  // namespace lumo_tool

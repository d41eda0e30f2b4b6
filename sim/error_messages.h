// The controller's error numbers and their message texts, as ERROR and
// $ERROR(n) report them and error lines print them: "(E0102) Unknown command".
#pragma once

#include <string>
#include <string_view>

namespace qorsim {

namespace error {
constexpr int kSyntax = 101;
constexpr int kUnknownCommand = 102;
constexpr int kUndefinedName = 103;
constexpr int kOutOfRange = 104;
constexpr int kDivisionByZero = 105;
constexpr int kNoSuchProgram = 201;
constexpr int kProgramIncomplete = 202;
constexpr int kNothingToSave = 203;
constexpr int kFileOpen = 301;
constexpr int kFileRead = 302;
constexpr int kFileWrite = 303;
constexpr int kNoReply = 304;
constexpr int kFileClose = 305;
}  // namespace error

// The message text of an error number; numbers without one get
// "Undefined error number".
std::string error_message(int number);

// "(Ennnn) message", and ": detail" when detail is not empty.
std::string error_line(int number, std::string_view detail = {});

}  // namespace qorsim

/*
 * Looks up message texts for error numbers in one constant table and builds the printed error line
 * from them. The lookup scans from the start, so the order of the entries matters only if a number
 * appears twice.
 */
#include "sim/error_messages.h"

#include <cstdio>

namespace qorsim {

namespace {

struct Entry {
    int number;
    const char* text;
};

constexpr Entry kMessages[] = {
    {0, "No error"},
    {error::kSyntax, "Syntax error"},
    {error::kUnknownCommand, "Unknown command"},
    {error::kUndefinedName, "Undefined name"},
    {error::kOutOfRange, "Value out of range"},
    {error::kDivisionByZero, "Division by zero"},
    {error::kNoSuchProgram, "Program does not exist"},
    {error::kProgramIncomplete, "Program has no .END"},
    {error::kNothingToSave, "No program to save"},
    {error::kFileOpen, "File open error"},
    {error::kFileRead, "File read error"},
    {error::kFileWrite, "File write error"},
    {error::kNoReply, "No reply from host"},
    {error::kFileClose, "File close error"},
};

}  // namespace

std::string error_message(int number) {
    for (const Entry& entry : kMessages) {
        if (entry.number == number) return entry.text;
    }
    return "Undefined error number";
}

std::string error_line(int number, std::string_view detail) {
    char code[24];
    // Pads to four digits: 102 gives "(E0102) ". Even the longest int, 11 characters with its
    // sign, needs only 16 bytes with the terminator.
    std::snprintf(code, sizeof code, "(E%04d) ", number);
    std::string line = code + error_message(number);
    if (!detail.empty()) {
        line += ": ";
        line += detail;
    }
    return line;
}

}  // namespace qorsim

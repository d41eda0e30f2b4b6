/*
 * Searches the line for one of two choice texts and gives the matching fixed reply; with no choice
 * or no match, *reply stays untouched.
 */
#include "tools/lumo/yes_no.h"

#include <algorithm>
#include <cctype>

namespace lumo_tool {

namespace {

bool contains_ignoring_case(const std::string& text, const std::string& part) {
    auto same = [](char a, char b) {
        // toupper is undefined for negative values, which a plain char may hold.
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

}  // namespace

bool yes_no_reply(const std::string& line, YesNo choice, std::string* reply) {
    if (choice == YesNo::kUnset) return false;
    bool yes = choice == YesNo::kYes;
    // Case counts here, and a line holding both forms gets the digit.
    if (line.find("Yes:1, No:0") != std::string::npos) {
        *reply = yes ? "1\r\n" : "0\r\n";
        return true;
    }
    if (contains_ignoring_case(line, "(Y/N)")) {
        *reply = yes ? "Y\r\n" : "N\r\n";
        return true;
    }
    return false;
}

}  // namespace lumo_tool

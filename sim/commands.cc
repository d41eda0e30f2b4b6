/*
 * Turns one typed line into a call of one handler. run_command splits the leading letters from the
 * rest, looks them up in kCommands and hands the rest over unparsed. The handlers here take it
 * apart themselves, the ones with numeric arguments through next_word and parse_count, and answer
 * through the Terminal with output or a numbered error. Loops that print many lines give up as
 * soon as print_line returns false.
 */
#include "sim/commands.h"

#include <cctype>
#include <charconv>
#include <string>

#include "sim/error_messages.h"
#include "sim/program_commands.h"
#include "sim/terminal.h"
#include "sim/transfer_commands.h"
#include "sim/type_items.h"
#include "sim/words.h"

namespace qorsim {

namespace {

constexpr char kDefaultQuestion[] = "Are you sure ? (Yes:1, No:0) ";
constexpr long kMaxLines = 100'000'000;
constexpr long kMaxWidth = 100'000;
constexpr long kMaxWaitMs = 3'600'000;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The next blank-separated word of args, taken off its front.
std::string_view next_word(std::string_view& args) {
    // Blank args give an empty word, which callers read as a missing argument. From "  5  20 " the
    // word is "5" and args keeps "  20", which the next call trims again.
    args = trim(args);
    std::size_t end = args.find_first_of(" \t");
    std::string_view word = args.substr(0, end);
    args = end == std::string_view::npos ? std::string_view() : args.substr(end);
    return word;
}

// A whole word of decimal digits within [0, max]; false otherwise.
bool parse_count(std::string_view word, long max, long& value) {
    if (word.empty()) return false;
    // from_chars takes a minus sign but no plus or blanks, hence the test for value >= 0;
    // comparing end rejects "12x". Even then value may already hold 12, so it counts only when the
    // result is true.
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() && value >= 0 && value <= max;
}

void type_command(Terminal& t, std::string_view args) {
    std::string line;
    // A nonzero result is the error number to report, and whatever line holds by then is dropped.
    if (int e = type_items(args, t.error(), line)) {
        t.report_error(e);
        return;
    }
    t.print_line(line);
}

void lines_command(Terminal& t, std::string_view args) {
    long count = 0;
    long width = 0;
    std::string_view count_word = next_word(args);
    std::string_view width_word = next_word(args);
    // A wrong number of words is a syntax error and is tested first. A word that is no number, as
    // in "LINES x", fails in parse_count and so counts as out of range.
    if (count_word.empty() || !trim(args).empty()) return t.report_error(error::kSyntax);
    if (!parse_count(count_word, kMaxLines, count) ||
        (!width_word.empty() && !parse_count(width_word, kMaxWidth, width))) {
        return t.report_error(error::kOutOfRange);
    }
    std::string line;
    for (long i = 1; i <= count; ++i) {
        line = std::to_string(i);
        if (line.size() < 6) line.insert(0, 6 - line.size(), '0');
        for (char letter = 'A'; static_cast<long>(line.size()) < width;
             letter = letter == 'Z' ? 'A' : static_cast<char>(letter + 1)) {
            line += letter;
        }
        if (!t.print_line(line)) return;
    }
}

void ask_command(Terminal& t, std::string_view args) {
    std::string_view question = trim(args);
    // A lone quote is both front and back; without the size test it would be stripped to nothing
    // and replaced by the default question.
    if (question.size() >= 2 && question.front() == '"' && question.back() == '"') {
        question = question.substr(1, question.size() - 2);
    }
    if (question.empty()) question = kDefaultQuestion;
    std::string answer;
    if (!t.ask(question, answer)) return;
    t.print_line("Answer: " + answer);
}

void wait_command(Terminal& t, std::string_view args) {
    long ms = 0;
    std::string_view word = next_word(args);
    if (word.empty() || !trim(args).empty()) return t.report_error(error::kSyntax);
    if (!parse_count(word, kMaxWaitMs, ms)) return t.report_error(error::kOutOfRange);
    // Flushed first, so that earlier output is not held back during the pause, which may last an
    // hour.
    t.flush();
    t.connection().pause(static_cast<int>(ms));
}

// Declared ahead because the table needs its address and its body walks the table.
void help_command(Terminal& t, std::string_view);

void ereset_command(Terminal& t, std::string_view) {
    t.reset_error();
}

void logout_command(Terminal& t, std::string_view) {
    t.hang_up();
}

struct Command {
    const char* name;
    void (*run)(Terminal&, std::string_view args);
    const char* usage;
};

// Searched from the top, and printed by HELP in this order. run_command gathers only letters into
// the word, so names must consist of letters.
constexpr Command kCommands[] = {
    {"TYPE", type_command,
     "TYPE items          print items (texts, numbers, ERROR, $ERROR(n), $CHR(n))"},
    {"ERESET", ereset_command, "ERESET              set the error number to 0"},
    {"LINES", lines_command, "LINES n [width]     print n numbered lines"},
    {"ASK", ask_command, "ASK [question]      ask a question and wait for the typed answer"},
    {"WAIT", wait_command, "WAIT ms             pause before the prompt"},
    {"HELP", help_command, "HELP                list the commands"},
    {"LOGOUT", logout_command, "LOGOUT              close the connection"},
    {"LOAD", load_command, "LOAD [/q ]file      load programs from the host's file"},
    {"SAVE", save_command, "SAVE[/q] file[=p..] save programs into the host's file"},
    {"DIRECTORY", directory_command, "DIRECTORY           list the programs in memory"},
    {"LIST", list_command, "LIST name           print a program"},
    {"DELETE", delete_command, "DELETE name         delete a program"},
};

void help_command(Terminal& t, std::string_view) {
    for (const Command& command : kCommands) {
        if (!t.print_line(command.usage)) return;
    }
}

}  // namespace

void run_command(Terminal& terminal, std::string_view line) {
    std::string_view rest = trim(line);
    if (rest.empty()) return;
    // "SAVE/q a" splits into "SAVE" and "/q a". "TYPE1" leaves "1", which does not count as
    // separated, so it ends as an unknown command, as does a line starting with a digit. The cast
    // matters because isalpha is undefined for negative char values.
    std::size_t end = 0;
    while (end < rest.size() && std::isalpha(static_cast<unsigned char>(rest[end]))) ++end;
    std::string_view word = rest.substr(0, end);
    std::string_view args = rest.substr(end);
    // Arguments are separated from the word by blanks, or follow it directly
    // when they start with a qualifier or a sign.
    bool separated = args.empty() || args.front() == ' ' || args.front() == '\t' ||
                     args.front() == '/' || args.front() == '"' || args.front() == '$' ||
                     args.front() == '(';
    if (!word.empty() && separated) {
        for (const Command& command : kCommands) {
            if (same_word(word, command.name)) {
                command.run(terminal, args);
                return;
            }
        }
    }
    terminal.report_error(error::kUnknownCommand);
}

}  // namespace qorsim

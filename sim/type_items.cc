/*
 * Evaluates the argument text of a TYPE command and builds the line to print. One Parser walks the
 * text: its item loop calls expr, which calls term, which calls factor, so that * and / bind
 * tighter than + and -, and each result comes back as a Value to be formatted and appended. All
 * steps share one position that only moves forward. The first nonzero error number is passed
 * straight up and ends the parse, with the items before the fault still in line.
 */
#include "sim/type_items.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "sim/error_messages.h"
#include "sim/words.h"

namespace qorsim {

namespace {

// number counts only while is_text is false. The parse steps expect a fresh Value, since reading a
// number does not reset is_text.
struct Value {
    bool is_text = false;
    double number = 0;
    std::string text;
};

std::string format_number(double v) {
    char buf[64];
    // Whole numbers below 1e15 print in full, where %g would turn 1234567 into 1.23457e+06.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
        // Negative zero equals 0, so this test replaces it and it prints as "0".
        std::snprintf(buf, sizeof buf, "%.0f", v == 0 ? 0.0 : v);
    } else {
        std::snprintf(buf, sizeof buf, "%g", v);
    }
    return buf;
}

std::string to_text(const Value& v) {
    return v.is_text ? v.text : format_number(v.number);
}

// Recursive descent over one TYPE argument text; every parse step returns 0
// or an error number.
class Parser {
  public:
    Parser(std::string_view text, int current_error) : s_(text), error_(current_error) {}

    int items(std::string& line) {
        skip_blanks();
        bool first = true;
        while (!at_end()) {
            Value v;
            if (int e = expr(v)) return e;
            if (!first) line += ' ';
            line += to_text(v);
            first = false;
            skip_blanks();
            // A comma must have an item after it: "1," is a syntax error, while an empty text
            // gives an empty line.
            if (peek() == ',') {
                ++pos_;
                skip_blanks();
                if (at_end()) return error::kSyntax;
            }
        }
        return 0;
    }

  private:
    bool at_end() const { return pos_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[pos_]; }
    void skip_blanks() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    bool take(char c) {
        skip_blanks();
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // Folds from the left: 10 - 4 - 3 becomes 6, then 3. Blanks before an operator are skipped, so
    // "1 -3" is the one item -2 and "1, -3" is two.
    int expr(Value& out) {
        if (int e = term(out)) return e;
        for (;;) {
            skip_blanks();
            char op = peek();
            if (op != '+' && op != '-') return 0;
            ++pos_;
            Value rhs;
            if (int e = term(rhs)) return e;
            if (op == '+' && out.is_text && rhs.is_text) {
                out.text += rhs.text;
            } else if (out.is_text || rhs.is_text) {
                return error::kSyntax;
            } else {
                out.number = op == '+' ? out.number + rhs.number : out.number - rhs.number;
            }
        }
    }

    int term(Value& out) {
        if (int e = factor(out)) return e;
        for (;;) {
            skip_blanks();
            char op = peek();
            if (op != '*' && op != '/') return 0;
            ++pos_;
            Value rhs;
            if (int e = factor(rhs)) return e;
            // Comes before the zero test because a text's number is 0: 1 / "a" would otherwise be
            // reported as a division by zero.
            if (out.is_text || rhs.is_text) return error::kSyntax;
            if (op == '/' && rhs.number == 0) return error::kDivisionByZero;
            out.number = op == '*' ? out.number * rhs.number : out.number / rhs.number;
        }
    }

    int factor(Value& out) {
        skip_blanks();
        char c = peek();
        if (c == '-' || c == '+') {
            ++pos_;
            if (int e = factor(out)) return e;
            if (out.is_text) return error::kSyntax;
            if (c == '-') out.number = -out.number;
            return 0;
        }
        if (c == '(') {
            ++pos_;
            if (int e = expr(out)) return e;
            return take(')') ? 0 : error::kSyntax;
        }
        if (c == '"') return text(out);
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return number(out);
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '$') return name(out);
        return error::kSyntax;
    }

    int text(Value& out) {
        std::size_t close = s_.find('"', pos_ + 1);
        if (close == std::string_view::npos) return error::kSyntax;
        out.is_text = true;
        out.text = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        return 0;
    }

    int number(Value& out) {
        const char* begin = s_.data() + pos_;
        // Stops at the first character that cannot belong to the number, so "1.2.3" gives 1.2 and
        // then .3 as an item of its own. A lone "." or an overflow such as 1e999 is a syntax
        // error.
        auto [end, ec] = std::from_chars(begin, s_.data() + s_.size(), out.number);
        if (ec != std::errc()) return error::kSyntax;
        pos_ += static_cast<std::size_t>(end - begin);
        return 0;
    }

    int name(Value& out) {
        std::size_t start = pos_++;
        while (!at_end() &&
               (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) {
            ++pos_;
        }
        std::string_view word = s_.substr(start, pos_ - start);
        if (same_word(word, "ERROR")) {
            out.number = error_;
            return 0;
        }
        bool message = same_word(word, "$ERROR");
        if (!message && !same_word(word, "$CHR")) return error::kUndefinedName;
        Value arg;
        if (!take('(')) return error::kSyntax;
        if (int e = expr(arg)) return e;
        if (!take(')')) return error::kSyntax;
        if (arg.is_text) return error::kSyntax;
        out.is_text = true;
        if (message) {
            if (std::fabs(arg.number) > 1e9) return error::kOutOfRange;
            out.text = error_message(static_cast<int>(arg.number));
            return 0;
        }
        // Tested before the fraction is cut off: 65.9 gives the byte 65, but 255.5 is out of
        // range.
        if (arg.number < 0 || arg.number > 255) return error::kOutOfRange;
        out.text = std::string(1, static_cast<char>(static_cast<int>(arg.number)));
        return 0;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int error_;
};

}  // namespace

int type_items(std::string_view items, int current_error, std::string& line) {
    line.clear();
    return Parser(items, current_error).items(line);
}

}  // namespace qorsim

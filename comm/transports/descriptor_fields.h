// The fields of a connection descriptor, read the way a formatted stream
// reads them: white space separated; a number ends where it cannot go on;
// reading stops at the first field that is missing or not a number of its
// kind.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace Zocc {

class FieldReader {
  public:
    explicit FieldReader(const char* text) : p_(text) {}

    bool word(std::string* out) {
        skip_blanks();
        if (*p_ == '\0') return false;
        const char* start = p_;
        while (*p_ != '\0' && !is_blank(*p_)) ++p_;
        out->assign(start, p_);
        return true;
    }

    template <typename T>
    bool number(T* out, bool is_signed) {
        skip_blanks();
        const char* start = p_;
        const char* q = p_;
        if (*q == '+' || (is_signed && *q == '-')) ++q;
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
        while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
        std::string digits(start, q);
        if (is_signed) {
            long long v = std::strtoll(digits.c_str(), nullptr, 10);
            if (v < INT32_MIN || v > INT32_MAX) return false;
            *out = static_cast<T>(v);
        } else {
            unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
            if (v > UINT32_MAX) return false;
            *out = static_cast<T>(v);
        }
        p_ = q;
        return true;
    }

    // One character after any white space.
    bool character(char* out) {
        skip_blanks();
        if (*p_ == '\0') return false;
        *out = *p_++;
        return true;
    }

    static bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

  private:
    void skip_blanks() {
        while (is_blank(*p_)) ++p_;
    }
    const char* p_;
};

}  // namespace Zocc

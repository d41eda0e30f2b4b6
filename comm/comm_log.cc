#include "comm/comm_log.h"

#include <ctime>

#include "port/clock.h"

namespace Zocc {

namespace {

// The local time in the classic 24-character ctime layout, e.g.
// "Wed Jan 02 02:03:55 1980", with the day in two digits on every platform.
std::string ctime_text() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!port::local_time(std::time(nullptr), &tm)) return std::string(24, '?');
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[tm.tm_wday % 7],
                  kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return buf;
}

}  // namespace

bool CommLog::open(const char* path) {
    if (stream_.is_open()) stream_.close();
    // Binary, so that the line ends written below are the file's on every
    // platform.
    stream_.open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (stream_.is_open()) stream_.clear();
    if (!good()) return false;
    write("\n======== RCC LOG =======\n" + ctime_text() + "\n========================\n");
    stream_.flush();
    return good();
}

bool CommLog::close() {
    if (stream_.is_open()) stream_.close();
    return good();
}

void CommLog::put(char c) {
    if (c == '\n') stream_.put('\r');
    stream_.put(c);
}

void CommLog::write(const std::string& text) {
    for (char c : text) put(c);
}

}  // namespace Zocc

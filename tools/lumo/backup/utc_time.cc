/*
 * Turns clock times into UTC text of whole seconds and such text back into seconds since 1970,
 * with chrono doing the calendar arithmetic, so the machine's time zone plays no part.
 */
#include "tools/lumo/backup/utc_time.h"

#include <cstdio>

namespace lumo_tool::backup {

namespace chrono = std::chrono;

std::string utc_text(chrono::system_clock::time_point when) {
    // Rounding down, also for times before 1970, keeps seconds - day between 0 and 86399.
    auto seconds = chrono::floor<chrono::seconds>(when);
    auto day = chrono::floor<chrono::days>(seconds);
    chrono::year_month_day date(day);
    chrono::hh_mm_ss<chrono::seconds> time(seconds - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

std::optional<std::int64_t> parse_utc_text(const std::string& text) {
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char z = 0;
    // The seventh conversion is the closing Z: a text that lacks it gives only six and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 ||
        z != 'Z') {
        return std::nullopt;
    }
    chrono::year_month_day date{chrono::year(y), chrono::month(mo), chrono::day(d)};
    // ok() refuses dates such as 2027-02-30. Second 60 passes as a leap second and counts as the
    // first second of the next minute.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    auto day = chrono::sys_days(date);
    return chrono::duration_cast<chrono::seconds>(day.time_since_epoch()).count() + h * 3600 +
           mi * 60 + s;
}

}  // namespace lumo_tool::backup

// Times as the archive's records write them: ISO 8601 in UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo_tool::backup {

// "2027-01-03T16:20:08Z"
std::string utc_text(std::chrono::system_clock::time_point when);
// The seconds since 1970 of such a text; nothing for any other text.
std::optional<std::int64_t> parse_utc_text(const std::string& text);

}  // namespace lumo_tool::backup

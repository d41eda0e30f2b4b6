// Local calendar time.
#include "port/clock.h"

#include <gtest/gtest.h>

namespace {

// Round-trips two instants through local fields and std::mktime; starting a year past the epoch
// keeps tm_year at 70 or more west of Greenwich too.
TEST(ClockTest, LocalTimeConvertsBackToTheSameInstant) {
    for (std::time_t t : {std::time_t{0} + 86400 * 365, std::time(nullptr)}) {
        std::tm tm{};
        ASSERT_TRUE(port::local_time(t, &tm));
        EXPECT_GE(tm.tm_year, 70);
        EXPECT_EQ(std::mktime(&tm), t);
    }
}

}  // namespace

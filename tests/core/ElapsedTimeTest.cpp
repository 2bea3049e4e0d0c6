/*
 * Checks that elapsedClock prints whole minutes with no hour field and seconds as two digits,
 * drops fractions, and shows 0:00 for negative or NaN input.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/ElapsedTime.h"

TEST(ElapsedClock, WholeMinutesAndTwoDigitSeconds) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},     {59.9, "0:59"}, {61, "1:01"},
        {65.9, "1:05"},  {600, "10:00"}, {3725, "62:05"},
        {4503, "75:03"}, {-3, "0:00"},   {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(elapsedClock(c.seconds), c.text) << c.seconds;
}

/*
 * Checks the clock helpers against the system clock read directly, then the decimal text of wide
 * values and the ids built from a prefix and digits.
 */
#include "common/clock.h"

#include <chrono>

#include <gtest/gtest.h>

namespace kelo {
namespace {

UnixNanos system_nanos() {
    return static_cast<UnixNanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
}

TEST(Clock, NanosAreTheSystemTimeSinceTheEpoch) {
    const UnixNanos before = system_nanos();
    const UnixNanos now = now_unix_nanos();
    const UnixNanos after = system_nanos();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    const int64_t ms = now_unix_ms();
    EXPECT_GE(ms, static_cast<int64_t>(now / 1000000));
    // The millisecond reading is taken later than the upper bound, so it may lie past it; a second
    // of slack absorbs that.
    EXPECT_LE(ms, static_cast<int64_t>(after / 1000000) + 1000);
}

TEST(Clock, NanosTextIsDecimalBeyondSixtyFourBits) {
    struct Case {
        UnixNanos value;
        const char* text;
    };
    // The last row is 3 * 2^64 + 5, which a 64-bit conversion would print as 5.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {1700000000123456789, "1700000000123456789"},
        {(static_cast<UnixNanos>(3) << 64) + 5, "55340232221128654853"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nanos_text(c.value), c.text);
    }
}

TEST(Clock, IdsAreThePrefixAndNanosAndNeverRepeat) {
    const std::string first = clock_id("session-");
    const std::string second = clock_id("session-");
    ASSERT_TRUE(first.starts_with("session-"));
    EXPECT_NE(first, second);
    // "session-" is eight characters long, so the rest must be digits only.
    EXPECT_EQ(first.substr(8).find_first_not_of("0123456789"), std::string::npos);
}

} // namespace
} // namespace kelo

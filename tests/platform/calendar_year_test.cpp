// The year texts: the first plausible four-digit run of the date text, a
// Buddhist-era year turned back, and the clock's year when there is none.
#include "platform/calendar_year.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(YearFromDateText, TakesTheFirstPlausibleFourDigitRun) {
    struct Case {
        const char* desc;
        const char* date;
        int clock_year;
        const char* year;
    };
    const Case cases[] = {
        {"a full date answer", "Thursday, 1 January 2026 at 09:00:00", 2031, "2026"},
        {"an out-of-range run first", "0900 2027", 2031, "2027"},
        {"a Buddhist-era year alone", "วันพฤหัสบดี 1 มกราคม 2569 09:00:00", 2031, "2026"},
        {"a five-digit run is no year", "20260 x 2099", 2031, "2099"},
        {"runs are split by any non-digit", "2026a", 2031, "2026"},
        {"the range ends are years", "2100 / 2000", 2031, "2100"},
        {"2700 is Buddhist-era", "2700", 2031, "2157"},
        {"2499 and 2701 are skipped", "2499 2701", 2031, "2031"},
        {"no answer: the clock", "", 2031, "2031"},
        {"a clock past the range", "", 2101, "2026"},
        {"a clock before it", "", 1999, "2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(year_from_date_text(c.date, c.clock_year), c.year);
    }
}

TEST(ThaiYear, AddsFiveHundredFortyThree) {
    EXPECT_EQ(thai_year_from("2026"), "2569");
    EXPECT_EQ(thai_year_from("2031"), "2574");
    EXPECT_EQ(thai_year_from(""), "2569");
    EXPECT_EQ(thai_year_from("20x6"), "2569");
}

TEST(CurrentYear, IsTheClocksYearWithoutADateAnswer) {
    // No osascript on Linux: the date text is empty.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_TRUE(localtime_r(&now, &local));
    const std::string year = std::to_string(local.tm_year + 1900);
    EXPECT_EQ(current_year_text(), year);
    EXPECT_EQ(thai_year_text(), std::to_string(local.tm_year + 1900 + 543));
}

} // namespace
} // namespace kelo

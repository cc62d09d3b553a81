// The year texts of the web tools follow the desktop's current year.
#include "platform/calendar_year.h"

#include <gtest/gtest.h>

#include "support/fixed_year.h"

namespace kelo {
namespace {

TEST(ThaiYear, AddsFiveHundredFortyThree) {
    EXPECT_EQ(thai_year_from("2026"), "2569");
    EXPECT_EQ(thai_year_from("2031"), "2574");
    EXPECT_EQ(thai_year_from(""), "2569");
    EXPECT_EQ(thai_year_from("20x6"), "2569");
}

TEST(CurrentYearText, IsTheDesktopsCurrentYear) {
    testing::FixedYear year(2031);
    EXPECT_EQ(current_year_text(), "2031");
    EXPECT_EQ(thai_year_text(), "2574");
}

} // namespace
} // namespace kelo

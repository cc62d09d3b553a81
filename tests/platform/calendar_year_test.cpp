// The year texts of the web tools.
#include "platform/calendar_year.h"

#include <gtest/gtest.h>

#include "support/date_window.h"

namespace kelo {
namespace {

TEST(ThaiYear, AddsFiveHundredFortyThree) {
    EXPECT_EQ(thai_year_from("2026"), "2569");
    EXPECT_EQ(thai_year_from("2031"), "2574");
    EXPECT_EQ(thai_year_from(""), "2569");
    EXPECT_EQ(thai_year_from("20x6"), "2569");
}

TEST(CurrentYearText, IsTheLocalClocksYear) {
    EXPECT_EQ(current_year_text(), testing::local_now_text().substr(0, 4));
}

} // namespace
} // namespace kelo

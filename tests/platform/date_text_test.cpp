/*
 * Checks how a moment becomes local date text and how a year is read back out of such text. The
 * first part fixes the time zone for each case through a scoped TZ, so the expected texts hold on
 * any machine; the year cases are pure text and need no clock.
 */
#include "platform/date_text.h"

#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/date_window.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// TZ for one scope; the C library reads it again only through tzset.
class ScopedTimeZone {
public:
    // The members are set up before this body runs, so TZ already has its new value when tzset
    // reads it.
    explicit ScopedTimeZone(const std::string& zone) : m_zone("TZ", zone) { ::tzset(); }

private:
    // The second reading sits in a member because a destructor body of ScopedTimeZone would run
    // before m_zone restores TZ, and would read the old zone again.
    struct Reread {
        ~Reread() { ::tzset(); }
    };
    // Members end in reverse order: TZ is restored first, then read again.
    Reread m_reread;
    testing::ScopedEnv m_zone;
};

TEST(LocalDateText, IsTheLocalTimeWithFixedWidths) {
    struct Case {
        const char* desc;
        const char* zone;
        int64_t unix_seconds;
        const char* text;
    };
    // POSIX zone texts count westward: "CST-8" is eight hours ahead of UTC, so 07:00 becomes
    // 15:00, and "<-03>3" is three hours behind, so 01:02:03 on 1 January becomes 22:02:03 on 31
    // December.
    const Case cases[] = {
        {"UTC", "UTC0", 1797404400, "2026-12-16 07:00:00"},
        {"east of UTC the clock is ahead", "CST-8", 1797404400, "2026-12-16 15:00:00"},
        {"single digits are padded", "UTC0", 1767229323, "2026-01-01 01:02:03"},
        {"a leap day rolls over", "CST-8", 1709249405, "2024-03-01 07:30:05"},
        {"the local year has turned", "CST-8", 1767218400, "2026-01-01 06:00:00"},
        {"west of UTC the year has not", "<-03>3", 1767229323, "2025-12-31 22:02:03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const ScopedTimeZone zone(c.zone);
        const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(c.unix_seconds));
        EXPECT_EQ(local_date_text(moment), c.text);
    }
}

TEST(DateText, IsTheLocalTimeNow) {
    const testing::DateWindow window;
    EXPECT_TRUE(window.holds(date_text()));
}

TEST(CurrentYear, YearFromDateText) {
    struct Case {
        const char* desc;
        std::string text;
        // Mostly 2031, which none of the texts contain, so a fallback to the clock cannot be
        // mistaken for a year that was read.
        int clock_year;
        int year;
    };
    // A run counts only if it has exactly four digits and lies in an accepted range. 2569 is a
    // Buddhist-era year, 543 ahead, and gives 2026.
    const Case cases[] = {
        {"the local form", "2027-03-04 09:30:00", 2031, 2027},
        {"first qualifying run wins", "12:30:45 on 2 January 2024, 2025", 2031, 2024},
        {"the range ends are years", "2100", 2031, 2100},
        {"just past the range", "2101", 2031, 2031},
        {"a Buddhist-era year", "วันศุกร์ที่ 2 มกราคม 2569 10:00:00", 2031, 2026},
        {"between the ranges is no year", "2499 then 2569", 2031, 2026},
        {"a four-digit run out of range is passed over", "1999 then Friday, 2 January 2026", 2031, 2026},
        {"five digits are no year", "20260", 2031, 2031},
        {"digits glued to letters still form a run", "x2024y", 2031, 2024},
        {"no run: the clock's year", "Friday", 2031, 2031},
        {"no date text: the clock's year", "", 2031, 2031},
        {"a clock before 2000 is not believed", "", 1970, 2026},
        {"nor one after 2100", "", 2101, 2026},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(year_from_date_text(c.text, c.clock_year), c.year);
    }
}

} // namespace
} // namespace kelo

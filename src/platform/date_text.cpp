/*
 * Formats moments as local date text and reads a year back out of any date text. current_year asks
 * date_text, which each platform supplies, and passes the text to year_from_date_text with the
 * local clock's year as the fallback. No state is kept between calls.
 */
#include "platform/date_text.h"

#include <time.h>

#include <cstdio>
#include <optional>
#include <string>

namespace kelo {

namespace {

// The two accepted ranges do not overlap, so a four-digit value has one reading at most.
constexpr int k_first_year = 2000;
constexpr int k_last_year = 2100;
constexpr int k_first_buddhist_year = 2500;
constexpr int k_last_buddhist_year = 2700;
constexpr int k_buddhist_offset = 543;
// Only for a clock so far off that its year cannot be right either.
constexpr int k_fallback_year = 2026;

bool in_range(int value, int first, int last) { return value >= first && value <= last; }

std::optional<tm> local_time(std::chrono::system_clock::time_point moment) {
    const time_t seconds = std::chrono::system_clock::to_time_t(moment);
    tm local{};
    // localtime_r fills our own tm, so threads do not share a static buffer.
    if (!localtime_r(&seconds, &local)) return std::nullopt;
    return local;
}

int local_clock_year() {
    const std::optional<tm> local = local_time(std::chrono::system_clock::now());
    // 0 lies outside the accepted range, so an unreadable clock leads to k_fallback_year.
    return local ? local->tm_year + 1900 : 0;
}

} // namespace

std::string local_date_text(std::chrono::system_clock::time_point moment) {
    const std::optional<tm> local = local_time(moment);
    if (!local) return "";
    char text[64];
    // Fixed widths keep byte order and time order the same.
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local->tm_year + 1900,
                                     local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return "";
    return std::string(text, static_cast<size_t>(length));
}

int year_from_date_text(std::string_view date_text, int clock_year) {
    size_t position = 0;
    while (position < date_text.size()) {
        const size_t start = position;
        while (position < date_text.size() && date_text[position] >= '0' && date_text[position] <= '9') ++position;
        // No digit here: without this step the loop would never move on.
        if (position == start) {
            ++position;
            continue;
        }
        // Runs of another length are skipped whole, so "12026" does not yield 2026.
        if (position - start != 4) continue;
        const int value = std::stoi(std::string(date_text.substr(start, 4)));
        if (in_range(value, k_first_year, k_last_year)) return value;
        // "3 May 2567" skips the "3" and gives 2567 - 543 = 2024.
        if (in_range(value, k_first_buddhist_year, k_last_buddhist_year)) return value - k_buddhist_offset;
    }
    // A fixed year would turn every current year after it into "the future".
    return in_range(clock_year, k_first_year, k_last_year) ? clock_year : k_fallback_year;
}

int year_of_date_text(std::string_view date_text) { return year_from_date_text(date_text, local_clock_year()); }

int current_year() { return year_of_date_text(date_text()); }

} // namespace kelo

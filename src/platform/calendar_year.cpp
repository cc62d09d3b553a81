/*
 * Formats the current year and shifts a given one to the Thai count.
 */
#include "platform/calendar_year.h"

#include <charconv>

#include "platform/date_text.h"

namespace kelo {

std::string current_year_text() { return std::to_string(current_year()); }

std::string thai_year_from(std::string_view year_text) {
    long long year = 0;
    const char* end = year_text.data() + year_text.size();
    const auto [stop, error] = std::from_chars(year_text.data(), end, year);
    // The number must fill the whole text: "2024" gives "2567", but "2024a" stops early and gets
    // the fallback.
    if (year_text.empty() || error != std::errc() || stop != end) return "2569";
    return std::to_string(year + 543);
}

} // namespace kelo

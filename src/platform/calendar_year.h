// The current year for the web tools and the freshness tests, read from the
// desktop's date text and, where that holds none (always on Linux), from the
// system clock; and the same year in the Thai solar calendar.
#pragma once

#include <string>
#include <string_view>

namespace kelo {

// The first run of exactly four ASCII digits that is a year: 2000–2100 as it
// is, 2500–2700 as a Buddhist-era year less 543. Without one, `clock_year`
// when it lies in 2000–2100, else 2026. Always four digits.
std::string year_from_date_text(std::string_view date_text, int clock_year);
// year_from_date_text(date_text(), the local year of the system clock).
std::string current_year_text();
// `year_text` + 543, or "2569" when it does not read as an integer.
std::string thai_year_from(std::string_view year_text);
// thai_year_from(current_year_text()).
std::string thai_year_text();

} // namespace kelo

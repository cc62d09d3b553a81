// The year texts of the web tools: the current year (current_year() of the
// date text, the same the freshness tests use) as four digits, and a year in
// the Thai solar calendar.
#pragma once

#include <string>
#include <string_view>

namespace kelo {

// current_year() as decimal text.
std::string current_year_text();
// `year_text` + 543, or "2569" when it does not read as an integer.
std::string thai_year_from(std::string_view year_text);

} // namespace kelo

// The text tests the evidence gate applies to price, pay and market answers:
// is the prompt such a topic, does a tool result state a priced figure, is a
// result or a reply current, is a result readable at all. The year tests take
// the current year from their caller (current_year() of platform/date_text.h
// in the program).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

// The text holds a year from 2000 to the current year.
bool mentions_year(std::string_view text, int current_year);
// The text holds a year from 2000 to the year before the current one.
bool mentions_past_year(std::string_view text, int current_year);
// The text holds the current year or an as-of phrase (截至今日, as of current).
bool has_as_of_marker(std::string_view text, int current_year);
// The lower-cased text asks about prices, rates, pay or markets.
bool is_price_topic(std::string_view text);
// A readable text with an ASCII digit and a price unit word.
bool has_priced_figure(std::string_view text);
// More than three control characters (tab, line feed and carriage return not
// counted), U+FFFD, a NUL or backspace byte, or a mojibake marker.
bool looks_garbled(std::string_view text);
// Apart from the lines that echo the query ("query: ..."), the lower-cased
// text holds the current year, its Buddhist-era form or a freshness word.
bool has_fresh_marker(std::string_view text, int current_year);
// The text contents of the tool messages, in order.
std::vector<std::string> tool_message_texts(std::span<const Json> messages);

} // namespace kelo

// The word lists of the freshness, price and garbled-text tests. Data only.
#pragma once

#include <span>
#include <string_view>

namespace kelo::freshness_texts {

// A prompt about prices, pay or markets (lower-cased text).
extern const std::span<const std::string_view> price_topic_words;
// A priced figure's unit (lower-cased text).
extern const std::span<const std::string_view> price_unit_words;
// Words that say a page is current (lower-cased text).
extern const std::span<const std::string_view> freshness_words;
// As-of phrases: the first compared with the lower-cased text, the second
// with the text as it is.
extern const std::span<const std::string_view> as_of_lowered_phrases;
extern const std::span<const std::string_view> as_of_phrases;
// Chinese text decoded in a wrong code page.
extern const std::span<const std::string_view> mojibake_markers;
// A line that echoes the search query (lower-cased, leading blanks dropped).
extern const std::string_view query_line_prefix;

} // namespace kelo::freshness_texts

// The words and query suffixes of the live web query builders in
// live_web_query.h. Data only.
#pragma once

#include <span>
#include <string_view>

namespace kelo::live_web_query_texts {

extern const std::span<const std::string_view> xiaohongshu_words;
extern const std::span<const std::string_view> bilibili_words;

// Timeframe words tested in this order, and the word each gives.
extern const std::string_view year_word;
extern const std::span<const std::string_view> month_words;
extern const std::string_view month;
extern const std::span<const std::string_view> week_words;
extern const std::string_view week;
extern const std::string_view today;
extern const std::string_view current;

// One topic: its trigger words and the suffix it appends to the query.
// Latin triggers of some topics are tested on the lower-cased start.
extern const std::span<const std::string_view> xiaohongshu_topic_words;
extern const std::span<const std::string_view> xiaohongshu_topic_lower_words;
extern const std::string_view xiaohongshu_suffix;
extern const std::span<const std::string_view> gold_words;
extern const std::span<const std::string_view> gold_china_words;
extern const std::string_view gold_china_suffix;
extern const std::string_view gold_suffix;
extern const std::span<const std::string_view> exchange_words;
extern const std::string_view exchange_suffix;
extern const std::span<const std::string_view> stock_words;
extern const std::string_view stock_suffix;
extern const std::span<const std::string_view> crypto_lower_words;
extern const std::span<const std::string_view> crypto_words;
extern const std::string_view crypto_suffix;
extern const std::span<const std::string_view> weather_words;
extern const std::string_view weather_suffix;
extern const std::span<const std::string_view> policy_words;
extern const std::string_view policy_suffix;
// Tested on the whole query lower-cased. The suffix is head, year, tail.
extern const std::span<const std::string_view> pay_words;
extern const std::string_view pay_suffix_head;
extern const std::string_view pay_suffix_tail;
// Only after the pay topic. The suffix is head, year, middle, Thai year, tail.
extern const std::span<const std::string_view> thai_words;
extern const std::span<const std::string_view> thai_lower_words;
extern const std::string_view thai_suffix_head;
extern const std::string_view thai_suffix_middle;
extern const std::string_view thai_suffix_tail;

} // namespace kelo::live_web_query_texts

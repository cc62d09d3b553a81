// How the live web preflight turns a live-web prompt into an observation:
// which platform it names, the timeframe it asks about and the search query
// with the topic words that find current sources. Plain substring tests; the
// pay rules add the current year, which the caller gives.
#pragma once

#include <string>
#include <string_view>

namespace kelo {

// The lower-cased prompt names Xiaohongshu ("小红书", "xiaohongshu", "xhs").
bool mentions_xiaohongshu(std::string_view prompt);
// The lower-cased prompt names Bilibili ("bilibili", "b站", "哔哩", "bili").
bool mentions_bilibili(std::string_view prompt);
// "今年", "本月", "本周", "今天" or "当前": the first timeframe the prompt, as
// written, holds.
std::string_view timeframe_word(std::string_view prompt);
// The trimmed prompt with line feeds as blanks, followed by the suffix of
// every topic it touches (trends, gold, rates, stocks, crypto, weather,
// policy, pay and, after pay, Thai construction pay).
std::string live_search_query(std::string_view prompt, int current_year);

} // namespace kelo

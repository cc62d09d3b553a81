/*
 * Builds a search query by appending topic suffixes to the cleaned prompt, and names the platform
 * and timeframe a prompt mentions. Topics are tested in a fixed order and several may apply. Tests
 * on the query itself also see suffixes appended earlier, while tests on the lower-cased copy see
 * only the prompt.
 */
#include "agent/live_web_query.h"

#include "agent/live_web_query_texts.h"
#include "common/text.h"
#include "platform/calendar_year.h"

namespace kelo {

namespace texts = live_web_query_texts;

bool mentions_xiaohongshu(std::string_view prompt) { return contains_any(to_lower(prompt), texts::xiaohongshu_words); }

bool mentions_bilibili(std::string_view prompt) { return contains_any(to_lower(prompt), texts::bilibili_words); }

// The widest timeframe wins: a prompt with both "今年" and "本周" gives "今年". The result views a
// constant, not the prompt, so it may outlive the prompt.
std::string_view timeframe_word(std::string_view prompt) {
    if (contains(prompt, texts::year_word)) return texts::year_word;
    if (contains_any(prompt, texts::month_words)) return texts::month;
    if (contains_any(prompt, texts::week_words)) return texts::week;
    if (contains(prompt, texts::today)) return texts::today;
    // Also the answer when no timeframe word is found.
    return texts::current;
}

std::string live_search_query(std::string_view prompt, int current_year) {
    // Trimming comes first, so line feeds at the ends vanish instead of becoming blanks.
    std::string query = replace_all(trim(prompt), "\n", " ");
    // The Latin triggers read the start as typed, lower-cased once: the
    // suffixes appended below never change what they see.
    const std::string lowered = to_lower(query);
    const auto append = [&query](std::string_view suffix) { query.append(suffix); };

    if (contains_any(query, texts::xiaohongshu_topic_words) || contains_any(lowered, texts::xiaohongshu_topic_lower_words))
        append(texts::xiaohongshu_suffix);
    // The two gold suffixes exclude each other, but other topics still add theirs: "人民币金价" gets
    // the China gold suffix and then the exchange one.
    if (contains_any(query, texts::gold_words))
        append(contains_any(query, texts::gold_china_words) ? texts::gold_china_suffix : texts::gold_suffix);
    if (contains_any(query, texts::exchange_words)) append(texts::exchange_suffix);
    if (contains_any(query, texts::stock_words)) append(texts::stock_suffix);
    if (contains_any(lowered, texts::crypto_lower_words) || contains_any(query, texts::crypto_words))
        append(texts::crypto_suffix);
    if (contains_any(query, texts::weather_words)) append(texts::weather_suffix);
    if (contains_any(query, texts::policy_words)) append(texts::policy_suffix);
    // Pay reads the query as built so far, lower-cased, so "Labor Cost" counts.
    if (!contains_any(to_lower(query), texts::pay_words)) return query;
    const std::string year = std::to_string(current_year);
    append(texts::pay_suffix_head);
    append(year);
    append(texts::pay_suffix_tail);
    if (contains_any(query, texts::thai_words) || contains_any(lowered, texts::thai_lower_words)) {
        append(texts::thai_suffix_head);
        append(year);
        append(texts::thai_suffix_middle);
        append(thai_year_from(year));
        append(texts::thai_suffix_tail);
    }
    return query;
}

} // namespace kelo

/*
 * Searches texts for years in decimal form and for the word lists of freshness_texts, and collects
 * the tool texts such tests can run on. Matches are plain substrings without word or digit
 * boundaries. The price figure test depends on the garbled test, and the year tests share one
 * range search. No state is kept between calls.
 */
#include "agent/freshness_tests.h"

#include <algorithm>

#include "agent/freshness_texts.h"
#include "common/text.h"
#include "runtime/message_list.h"

namespace kelo {

namespace texts = freshness_texts;

namespace {

constexpr int k_first_year = 2000;
constexpr int k_buddhist_offset = 543;
constexpr size_t k_control_limit = 3;

// Whether the text holds the decimal form of a year from `first` to `last`.
bool holds_year_between(std::string_view text, int first, int last) {
    // Both ends are included, and a range whose last year is below its first finds nothing. Digits
    // may sit inside a longer number: "120245" holds 2024.
    for (int year = first; year <= last; ++year) {
        if (contains(text, std::to_string(year))) return true;
    }
    return false;
}

// Counts the control codes below 32, DEL and the range 128 to 159, except the three that ordinary
// text uses for layout.
bool is_counted_control(char32_t code_point) {
    if (code_point == '\t' || code_point == '\n' || code_point == '\r') return false;
    return code_point < 32 || (code_point >= 127 && code_point <= 159);
}

} // namespace

bool mentions_year(std::string_view text, int current_year) {
    return current_year >= k_first_year && holds_year_between(text, k_first_year, current_year);
}

// For 2025 this looks for 2000 to 2024; for 2000 the range is empty and the answer is false.
bool mentions_past_year(std::string_view text, int current_year) {
    return holds_year_between(text, k_first_year, current_year - 1);
}

bool has_as_of_marker(std::string_view text, int current_year) {
    if (contains(text, std::to_string(current_year))) return true;
    return contains_any(to_lower(text), texts::as_of_lowered_phrases) || contains_any(text, texts::as_of_phrases);
}

bool is_price_topic(std::string_view text) { return contains_any(to_lower(text), texts::price_topic_words); }

bool has_priced_figure(std::string_view text) {
    // The digit and the unit word need not stand together: "2 ways to pay" passes.
    if (looks_garbled(text) || !has_ascii_digit(text)) return false;
    return contains_any(to_lower(text), texts::price_unit_words);
}

bool looks_garbled(std::string_view text) {
    // A single one of these bytes is enough, while other controls have to exceed the limit.
    if (text.find('\0') != std::string_view::npos || text.find('\b') != std::string_view::npos) return true;
    size_t controls = 0;
    for (char32_t code_point : decode_utf8(text)) {
        // Bytes that are no UTF-8 decode as U+FFFD too, and count as garbled.
        if (code_point == U'\uFFFD') return true;
        // The count rises only for counted controls, so the fourth one decides.
        if (is_counted_control(code_point) && ++controls > k_control_limit) return true;
    }
    return contains_any(text, texts::mojibake_markers);
}

bool has_fresh_marker(std::string_view text, int current_year) {
    std::vector<std::string> lines = split(text, '\n');
    std::vector<std::string> kept;
    for (size_t index = 0; index < lines.size(); ++index) {
        std::string& line = lines[index];
        // A carriage return goes only with the line feed after it.
        if (index + 1 < lines.size() && !line.empty() && line.back() == '\r') line.pop_back();
        // Observation tools echo the search query, and its words prove nothing.
        if (to_lower(trim_start(line)).starts_with(texts::query_line_prefix)) continue;
        // Moving is fine here because later rounds use only the size of the old list, not this
        // element.
        kept.push_back(std::move(line));
    }
    const std::string lowered = to_lower(join(kept, "\n"));
    // For 2025 this looks for "2025" or "2568".
    return contains(lowered, std::to_string(current_year)) ||
           contains(lowered, std::to_string(current_year + k_buddhist_offset)) ||
           contains_any(lowered, texts::freshness_words);
}

std::vector<std::string> tool_message_texts(std::span<const Json> messages) {
    std::vector<std::string> out;
    for (const Json& message : messages) {
        if (!has_role(message, "tool")) continue;
        // Tool messages without string content are skipped, so positions in the result may not
        // match those of the messages.
        const Json* content = find_member(message, "content");
        if (content && content->is_string()) out.push_back(content->get<std::string>());
    }
    return out;
}

} // namespace kelo

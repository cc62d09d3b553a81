#include "agent/deliver_words.h"

#include "agent/deliver_texts.h"
#include "common/text.h"

namespace kelo {

namespace texts = deliver_texts;

namespace {

// An empty compact text matches nothing, not even an empty word.
bool compact_has_any(std::string_view compact, texts::Words words) {
    return !compact.empty() && contains_any(compact, words);
}

} // namespace

std::string compact_prompt_text(std::string_view text) {
    // The prompt may be megabytes long: no decoded copy of it.
    return remove_white_space(to_lower(trim(text)));
}

bool wants_deliverable(std::string_view prompt) {
    return compact_has_any(compact_prompt_text(prompt), texts::deliverable_words);
}

bool wants_revision(std::string_view prompt) {
    return compact_has_any(compact_prompt_text(prompt), texts::revision_words);
}

bool is_time_sensitive_goal(std::string_view text) {
    const std::string compact = compact_prompt_text(text);
    if (compact.empty()) return false;
    if (contains(compact, texts::price_word) && contains_any(compact, texts::price_report_words)) return true;
    return contains_any(compact, texts::time_words) && contains_any(compact, texts::data_words);
}

bool flags_stale_data(std::string_view text) {
    return compact_has_any(compact_prompt_text(text), texts::stale_words);
}

} // namespace kelo

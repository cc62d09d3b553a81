/*
 * Sorts prompts and replies by combining substring tests over word tables, so that one common word
 * alone is not enough to mark a prompt as live-web or GitHub research.
 */
#include "agent/prompt_tests.h"

#include <string>

#include "agent/deliver_words.h"
#include "agent/prompt_tests_texts.h"
#include "common/text.h"

namespace kelo {

namespace texts = prompt_tests_texts;

bool is_live_web_query(std::string_view prompt) {
    // Without white space "labor cost" and "labor  cost" both read "laborcost".
    const std::string compact = compact_prompt_text(prompt);
    const bool question = contains_any(compact, texts::live_web_question_words);
    if (contains_any(compact, texts::live_web_platform_words))
        return question || contains_any(compact, texts::live_web_time_words);
    const bool market = contains_any(compact, texts::live_web_market_words);
    if (contains_any(compact, texts::live_web_time_words))
        return market || (question && contains_any(compact, texts::live_web_info_words));
    return market && question;
}

bool is_refusal_reply(std::string_view reply) { return contains_any(to_lower(reply), texts::refusal_phrases); }

bool wants_github_research(std::string_view prompt) {
    const std::string lowered = to_lower(prompt);
    return contains_any(lowered, texts::github_source_words) && contains_any(lowered, texts::github_research_words);
}

} // namespace kelo

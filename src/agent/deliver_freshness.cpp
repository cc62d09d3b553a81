/*
 * Decides from the goal's wording whether a job needs current data and, if so, joins fixed rules
 * with the current time in one record.
 */
#include "agent/deliver_freshness.h"

#include "agent/deliver_texts.h"
#include "agent/deliver_words.h"

namespace kelo {

namespace texts = deliver_texts;

std::optional<Json> build_freshness_contract(std::string_view goal, const DateSource& date) {
    // Kept because it also picks the reason: a goal that passes both tests gets the stale one.
    const bool stale = flags_stale_data(goal);
    if (!stale && !is_time_sensitive_goal(goal)) return std::nullopt;
    return Json{
        {"current_time", date()},
        {"must", text_array(texts::freshness_must)},
        {"reason", stale ? texts::freshness_reason_stale : texts::freshness_reason_time_sensitive},
        {"required_outputs", text_array(texts::freshness_required_outputs)},
        {"schema", texts::freshness_schema},
        {"stop_conditions", text_array(texts::freshness_stop_conditions)},
    };
}

} // namespace kelo

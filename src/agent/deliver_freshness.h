// The freshness contract: the rules, stop conditions and outputs that a job
// needing current data (or repairing stale data) must meet. Its presence
// alone makes verification demand freshness evidence from the engine.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"
#include "platform/date_text.h"

namespace kelo {

// kelo.delivery_freshness_contract.v1 exactly when is_time_sensitive_goal or
// flags_stale_data holds for the goal; none otherwise. `current_time` is the
// date text of `date`, asked only for a contract.
std::optional<Json> build_freshness_contract(std::string_view goal, const DateSource& date = date_text);

} // namespace kelo

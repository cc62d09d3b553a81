// The two judgements a task state record carries for the next turn: the
// failure streak ("kelo.failure_streak.v1"), which brakes automatic
// continuation after three turns in a row with the same failure class, and
// the resume decision ("kelo.resume_decision.v1"): domain, phase, reason,
// the tools to call next and an instruction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

inline constexpr uint64_t k_failure_streak_threshold = 3;
inline constexpr std::string_view k_failure_streak_schema = "kelo.failure_streak.v1";
inline constexpr std::string_view k_resume_decision_schema = "kelo.resume_decision.v1";
// The domain of a resume decision for a code-editing task.
inline constexpr std::string_view k_code_edit_domain = "code.edit_agent";

struct TestOutcome {
    std::string status;
    std::string summary;
};
// The newest `test_results` entry with a text status, and its summary ("" when none).
std::optional<TestOutcome> last_test_result(const Json& state);

// The streak of `state`, counting on from `previous`'s streak when the
// failure class repeats; `previous` is null for a task's first turn.
Json update_failure_streak(const Json& state, const Json* previous);

// The resume decision for `state`, which must already hold its `failure_streak`.
Json decide_next_action(const Json& state);

} // namespace kelo

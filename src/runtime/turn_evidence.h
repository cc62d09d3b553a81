// Sums up the tool work of a turn, or of one tool batch, from its step records:
// call records {tool, args}, result records {result, analysis} and the turn
// loop's combined records {tool, result, analysis}, optionally with `repair`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/json.h"

namespace kelo {

// The TurnEvidence object (keys in ascending order): `status` ("no_tools",
// "failed", "warning" or "ok"), `evidence_quality` ("none", "insufficient",
// "sufficient"), `evidence_sufficient`, the counts `tool_calls`, `results`,
// `failed`, `verified`, `warnings`, `rollbacks`, `rollback_manifests`,
// `opened_urls`, `repair_attempts`, and `repair_priority`, `repair_hints`,
// `repair_blocked`, `step_status` {pending, running, done, error}.
// `records` is a JSON array; any other value counts as no records. A single
// failed result makes the status "failed"; "ok" is sufficient only with at
// least one verified result.
Json analyze_turn_evidence(const Json& records);

// The first `count` texts among the evidence's `repair_hints`; elements that
// are no text are skipped before counting, and a missing or mistyped field
// gives none.
std::vector<std::string> text_repair_hints(const Json& evidence, size_t count);

} // namespace kelo

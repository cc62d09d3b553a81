// After every tool batch the turn loop tells the model what failed and what to
// try next; when the same failure class comes back three batches in a row the
// instruction becomes a brake: stop calling tools and tell the user what
// blocks the task. Call the three functions in this order on the batch:
//
//   std::optional<Json> repair = track_repair_attempts(batch, tracker);
//   attach_repair_state(batch, repair);
//   if (auto note = build_repair_prompt(batch, repair)) append {role "user", content *note};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

// Repair memory of one turn loop run, carried from batch to batch.
struct RepairTracker {
    std::string last_priority;
    uint64_t attempts = 0;
};

// A ToolStepRecord {tool, result, analysis} for one executed call of a batch;
// a batch is a JSON array of them.
Json tool_step_record(std::string_view tool, std::string_view result);

// The RepairState {attempts, blocked, priority} of a batch whose evidence
// failed or warned, counting batches in a row with the same priority
// (blocked from the third on); nothing, and the tracker back to idle, for a
// batch that needs no repair.
std::optional<Json> track_repair_attempts(const Json& batch, RepairTracker& tracker);

// Writes a copy of the state under `repair` into every record of the batch,
// replacing an earlier one; without a state nothing changes.
void attach_repair_state(Json& batch, const std::optional<Json>& state);

// The repair instruction for the model, or nothing when the batch neither
// failed nor warned or has nothing to repair. Without a state it counts as a
// first attempt.
std::optional<std::string> build_repair_prompt(const Json& batch, const std::optional<Json>& state);

} // namespace kelo

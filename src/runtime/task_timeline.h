// The steps of a turn and the timeline of their events, derived from the
// turn's step records: a call record (text `tool`, optional `args`) opens a
// step; a result record (text `result` without a text `tool`, with its
// `analysis`) closes the oldest open step, or is an orphan when none is open.
// Results are matched to calls by order alone.
#pragma once

#include <cstdint>

#include "common/json.h"

namespace kelo {

struct StepTimeline {
    // TaskStep objects, one per call: {args, status "running", step_index,
    // tool, turn}, and once closed also failure_class, opened_url, result,
    // rollback_manifest, verified, warning; status "done" or "error".
    Json steps = Json::array();
    // StepEvent objects: queued and started per call, terminal per result
    // ("tool_done"/"tool_error", or "result_observed" with orphan true).
    Json timeline = Json::array();
};

// `records` is a JSON array (anything else counts as none); every step and
// event carries `turn`. No side effects.
StepTimeline build_step_timeline(const Json& records, uint64_t turn);

} // namespace kelo

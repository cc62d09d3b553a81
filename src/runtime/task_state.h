// The task state record "kelo.task_state.v1": what one finished turn leaves
// for the next (objective, steps, evidence, tests, rollback manifests, next
// action, failure streak, resume decision), and how a continued task merges
// a new turn into the record of the turns before it.
//
// Stored records are read by key and never rejected for a wrong type: a
// missing or mistyped member reads as empty; only `schema` decides whether a
// record is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "runtime/task_kind_value.h"

namespace kelo {

inline constexpr std::string_view k_task_state_schema = "kelo.task_state.v1";

// Merge caps: a merged array keeps its newest entries.
inline constexpr size_t k_task_steps_cap = 80;
inline constexpr size_t k_task_timeline_cap = 200;
inline constexpr size_t k_task_evidence_cap = 80;
inline constexpr size_t k_task_tests_cap = 40;
inline constexpr size_t k_task_manifests_cap = 40;

// The record of one turn as if its task had just started (turn 1): every
// member but `session_id`, `turn_id` and `parent_session_id`, which the
// writer adds. `steps` are the turn's step records, `turn_evidence` their
// TurnEvidence, `objective_kind` the task kind of `objective` (none for
// plain conversation), which decides the next action of a turn without
// tools. Cannot fail.
Json build_task_state(std::string_view task_id, std::string_view updated_at, std::string_view objective,
                      const Json& steps, const Json& turn_evidence, std::string_view reply,
                      const std::optional<TaskKind>& objective_kind);

// Sets `turn` in every object entry of the array under `key`; anything else
// is left alone.
void stamp_turn(Json& state, std::string_view key, uint64_t turn);
// state[key] = previous[key] followed by state[key] (a missing or non-array
// side counts as empty), keeping the last `cap` entries. Always writes an array.
void merge_capped_array(Json& state, const Json& previous, std::string_view key, size_t cap);
// The non-empty texts of both lists, each path once at the place of its
// newest occurrence, at most the last 40.
Json merge_rollback_manifests(const Json& previous, const Json& current);

// Continues `previous` with the new turn's record `state` (from
// build_task_state): turn number, stamps, capped merges, manifests, then
// the failure streak and the resume decision over the merged record. Does
// nothing when `previous` is not a "kelo.task_state.v1" record.
void continue_task_state(Json& state, const Json& previous);

// The newest non-empty text of `rollback_manifests`.
std::optional<std::string> latest_rollback_manifest(const Json& state);

// The objective of a turn's task: the continued task's non-empty `objective`,
// else the prompt.
std::string task_objective(const std::optional<Json>& continued_task, std::string_view prompt);

// The parsed content of HOME/.kelo/tasks/latest.json, whatever its type;
// none when HOME is unset or empty (or not valid UTF-8), the file cannot be read or
// it is not valid JSON. The schema is not checked.
std::optional<Json> load_latest_task_state();

// Stored records name paths under the home folder as "~/…" (redaction); a
// reader that needs the real path puts the home folder back. Other paths,
// and any path when `home` is none or empty, come back unchanged.
std::string expand_home_path(std::string_view path, std::optional<std::string_view> home);
// The same with HOME from the environment.
std::string expand_home_path(std::string_view path);

} // namespace kelo

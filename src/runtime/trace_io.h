// The audit trail and the task files: `trace.jsonl` (one "kelo.trace.tool.v1"
// line per executed tool call, one "kelo.trace.turn.v1" line per finished
// turn) and the task-state files in `tasks/` (latest.json, active.json,
// <task_id>.json, archive/<task_id>.json). Everything is redacted before it
// is written; no operation reports a failure, and a turn never stops for one.
//
// The data folder follows HOME alone. Without a usable HOME (unset, empty or
// not valid UTF-8) no tool line and no task file is written, and turn lines
// go to ".kelo/trace.jsonl" under the file-system root (the `root`
// parameters below, which only tests change).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "runtime/task_kind_value.h"

namespace kelo {

// Appends the compact text of `value` and a line feed in one write; the
// folder must exist. Callers skip a failure, telling it at most.
Result<void> append_jsonl(const std::string& path, const Json& value);

// Where the data folder lies without a usable HOME.
inline constexpr std::string_view k_root_without_home = "/";

// HOME + "/.kelo/trace.jsonl" for a usable `home`; `root` + ".kelo/trace.jsonl"
// for a missing, empty or invalid one (where only turn lines go).
std::string trace_log_path(std::optional<std::string_view> home, std::string_view root = k_root_without_home);
// HOME + "/.kelo/tasks", or none when `home` is missing, empty or invalid.
std::optional<std::string> task_state_dir(std::optional<std::string_view> home);

struct ToolCallTrace {
    // The session of the turn that ran the call.
    std::string_view session_id;
    std::string_view turn_id;
    // The call's number within its turn, from 1.
    uint64_t step = 0;
    std::string_view tool;
    // The parsed arguments as the tool got them.
    Json args;
    // The result text exactly as the tool returned it.
    std::string_view result;
    uint64_t elapsed_ms = 0;
    // The step this call repeats; the turn loop gives none.
    std::optional<uint64_t> retry_of;
};

// Appends one tool trace line; nothing without a usable HOME.
void trace_tool_call(const ToolCallTrace& call);

// Which turns may replace the user's task: a sub-agent's child turn or the
// memory consolidation's turn runs inside or beside a user's task and must
// not overwrite its latest.json and active.json.
enum class TurnKind { User, Child, Memory };

struct TurnRecord {
    // The session of the turn, and its index entry's parent ("" for none).
    std::string_view session_id;
    std::string_view parent_session_id;
    std::string_view turn_id;
    std::string_view prompt;
    // What the turn added: from its user message on (for a child, every
    // message after its system message).
    std::span<const Json> messages;
    std::string_view reply;
    // The turn's runtime trace record, copied into the turn line.
    Json runtime;
    TurnKind kind = TurnKind::User;
    // The task a user turn continues (continued_task_state); none starts a
    // new task. Child and memory turns always start their own.
    std::optional<Json> continued_task{};
    // The task kind of the turn's objective (task_objective), as the caller
    // classified it; none for plain conversation.
    std::optional<TaskKind> objective_kind{};
};

// Writes the task-state files of a finished turn, then appends its turn line.
//
// A user turn continues `continued_task` when it has one, else starts a new
// task; it rewrites <task_id>.json and
// latest.json, and active.json while the task is active, or removes
// active.json and files the record under archive/ when it is not. A child or
// memory turn always starts a task of its own and writes only its
// <task_id>.json (and archive/<task_id>.json when it ended), leaving
// latest.json and active.json alone.
void record_turn(const TurnRecord& turn, std::string_view root = k_root_without_home);

} // namespace kelo

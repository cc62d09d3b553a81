// The end-of-turn records of a turn that ended with a text reply.
#include "agent/core.h"

#include <algorithm>
#include <span>

#include "agent/task_kind.h"
#include "config/runtime_trace.h"
#include "runtime/task_resume.h"
#include "runtime/task_state.h"

namespace kelo {

std::string write_turn_records(const TurnContext& context, std::string_view prompt, const MessageList& messages,
                               std::string_view reply, TurnKind kind) {
    const Json runtime = runtime_trace_report(context.provider);
    // The task side of the records only asks whether the objective is a task;
    // the classifier lives up here with the turn gates that share it.
    std::optional<Json> continued = kind == TurnKind::User ? continued_task_state(prompt) : std::nullopt;
    const std::optional<TaskKind> objective_kind = classify_task_kind(task_objective(continued, prompt));
    StoredTurn stored = context.sessions->append_rollout(context.session_id, context.turn_id, messages, context.turn_start);
    const std::span<const Json> all(messages);
    record_turn({
        .session_id = stored.session_id,
        .parent_session_id = stored.parent_session_id,
        .turn_id = context.turn_id,
        .prompt = prompt,
        .messages = all.subspan(std::min(context.turn_start, all.size())),
        .reply = reply,
        .runtime = runtime,
        .kind = kind,
        .continued_task = std::move(continued),
        .objective_kind = objective_kind,
    });
    return std::move(stored.session_id);
}

} // namespace kelo

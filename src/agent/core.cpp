// The end-of-turn records of a turn that ended with a text reply.
#include "agent/core.h"

#include <algorithm>
#include <span>

#include "tool_impls/runtime_trace.h"

namespace kelo {

void write_turn_records(const TurnContext& context, std::string_view prompt, const MessageList& messages,
                        std::string_view reply, TurnKind kind) {
    const Json runtime = runtime_trace_report(context.provider);
    append_rollout(context.session_id, context.turn_id, messages, context.turn_start);
    const std::span<const Json> all(messages);
    record_turn({
        .session_id = context.session_id,
        .turn_id = context.turn_id,
        .prompt = prompt,
        .messages = all.subspan(std::min(context.turn_start, all.size())),
        .reply = reply,
        .runtime = runtime,
        .kind = kind,
    });
}

} // namespace kelo

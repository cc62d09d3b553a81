/*
 * Turns a tool name and arguments taken from a record into a finished tool exchange in the chat
 * history, followed by a user message that says how to use the result.
 */
#include "agent/preflight_calls.h"

#include <utility>

#include "common/clock.h"
#include "tools/dispatch.h"

namespace kelo {

std::optional<std::string> record_tool(const Json& record) {
    const Json* tool = find_member(record, "tool");
    // Empty text still counts as a tool here, so a caller that can't use it has to test for it.
    if (!tool || !tool->is_string()) return std::nullopt;
    return tool->get<std::string>();
}

Json record_args(const Json& record) {
    const Json* args = find_member(record, "args");
    return args ? *args : Json();
}

void append_tool_exchange(MessageList& messages, std::string_view prefix, std::string_view tool, const Json& args,
                          const ToolCallContext& context) {
    // Runs before either push, so an exception here leaves no assistant call in the history
    // without its tool result.
    std::string result = dispatch_tool(tool, args, context);
    // clock_id keeps two ids of one process apart even within one clock
    // tick: providers refuse a repeated tool_call_id.
    const std::string call_id = clock_id(prefix);
    Json call = {{"function", {{"arguments", to_compact(args)}, {"name", tool}}}, {"id", call_id}, {"type", "function"}};
    messages.push_back(Json{{"content", ""}, {"role", "assistant"}, {"tool_calls", Json::array({std::move(call)})}});
    messages.push_back(Json{{"content", std::move(result)}, {"role", "tool"}, {"tool_call_id", call_id}});
}

void append_rule(MessageList& messages, std::string rule) {
    messages.push_back(Json{{"content", std::move(rule)}, {"role", "user"}});
}

} // namespace kelo

// What every preflight runner does with a call: read the record's tool and
// arguments, run the call through dispatch_tool and append it to the turn's
// messages as if the assistant had made it, then append the runner's rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "runtime/session.h"
#include "tools/tool_context.h"

namespace kelo {

// The record's `tool` when it is a text; none otherwise.
std::optional<std::string> record_tool(const Json& record);

// A copy of the record's `args`; null when it has none.
Json record_args(const Json& record);

// Runs the call on the caller's thread and appends the assistant's call
// (empty content, the arguments as compact JSON) and the tool message with
// the result text as it came, both under one id: `prefix` and the clock
// read after the call.
void append_tool_exchange(MessageList& messages, std::string_view prefix, std::string_view tool, const Json& args,
                          const ToolCallContext& context);

// Appends the runner's closing instruction as a user message.
void append_rule(MessageList& messages, std::string rule);

} // namespace kelo

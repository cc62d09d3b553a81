// The table of built-in tool handlers. The tools themselves live above this
// layer (tool_impls/, and runtime/ for sub-agents); the program fills the
// table once at start-up (install_builtin_tools), so the dispatch entry
// reaches every built-in tool without including any of them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/tool_answer.h"
#include "tools/tool_context.h"

namespace kelo {

// Runs one call on the caller's thread and returns the tool's result text.
using BuiltinToolHandler = std::function<std::string(const Json& args, const ToolCallContext& context)>;
// The same for a tool that also tells how the call ended.
using BuiltinToolAnswerer = std::function<ToolAnswer(const Json& args, const ToolCallContext& context)>;

// Files `handler` under `name`, replacing an earlier one of that name; an
// empty handler removes the name. Safe to call while other threads run tools.
// A text-only handler's calls end Untold.
void register_builtin_tool(std::string name, BuiltinToolHandler handler);
void register_builtin_answerer(std::string name, BuiltinToolAnswerer answerer);

// The handler filed under `name`, or none.
std::optional<BuiltinToolAnswerer> find_builtin_tool(std::string_view name);

// Runs the handler filed under `name`; a name without one is an unknown
// action (Refused).
ToolAnswer answer_builtin_tool(std::string_view name, const Json& args, const ToolCallContext& context);

} // namespace kelo

// The single entry through which every tool call runs: MCP tools of the
// configured servers, the built-in tools, and a fixed answer for any other
// name. Every failure is a result text; nothing here fails otherwise.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/tool_answer.h"
#include "tools/tool_context.h"

namespace kelo {

// Runs one call on the caller's thread and returns the tool's result text
// unchanged: "mcp_..." texts on the MCP road, the text of the built-in
// tool's handler (builtin_registry.h), or "未知动作: " + the name. The
// context is the calling turn's, handed to the tool as it is.
std::string dispatch_tool(std::string_view name, const Json& args, const ToolCallContext& context);
// The same with how the call ended: as the built-in tool tells it, from the
// MCP client's own status code on the MCP road, Refused for an unknown name.
ToolAnswer dispatch_tool_answer(std::string_view name, const Json& args, const ToolCallContext& context);

} // namespace kelo

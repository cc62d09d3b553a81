// The tool catalogue offered to the model: the 46 built-in definitions in
// their fixed order, then the tools of the configured MCP servers. Each
// definition is {"type":"function","function":{"name","description","parameters"}}.
#pragma once

#include "common/json.h"
#include "platform/cancel_token.h"

namespace kelo {

// The 46 built-in definitions, built afresh; the same bytes on every call.
Json builtin_tool_definitions();

// The built-in definitions followed by mcp_tool_definitions(); built anew on
// every call (it may start MCP servers and wait for them; `cancel` ends
// those waits).
Json tool_definitions(const CancelToken* cancel = nullptr);

// `definitions` without the entries named "spawn_agent", the rest in order.
Json without_spawn_agent(Json definitions);
// What a sub-agent is offered: tool_definitions() without spawn_agent, so a
// child cannot start children of its own.
Json child_tool_definitions(const CancelToken* cancel = nullptr);

// The headless `tools.list` result: {"schema":"kelo.headless.tools.v1","tools":...}.
Json headless_tools_result(Json tools);
Json headless_tools_result();

} // namespace kelo

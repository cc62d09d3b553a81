// Tools of the configured MCP servers: offered to the model after the
// built-in ones as "mcp__<server slug>__<tool slug>", and called through
// the server's session. Every operation reads mcp.json anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/cancel_token.h"
#include "tools/mcp_session.h"
#include "tools/tool_context.h"

namespace kelo {

struct McpToolName {
    std::string server;
    std::string tool;
};

// "mcp__" + server + "__" + tool; the first "__" after the prefix separates
// them, so the tool part may hold "__" itself. None unless both are non-empty.
std::optional<McpToolName> parse_mcp_tool_name(std::string_view name);

// The tool's own name with every character other than an ASCII letter,
// digit, "-" or "_" as one "_"; "tool" for an empty name.
std::string mcp_tool_slug(std::string_view tool_name);

// One definition per listed tool of every usable server, in configuration
// order; an empty array when there is none. Never fails: a server that
// cannot be used is left out and logged. A server busy with a call is
// listed from its cache, or left out of this list when it has none yet, so
// a call that hangs never holds up the next turn. Waits end with `cancel`.
Json mcp_tool_definitions(const McpClientOptions& options = {}, const CancelToken* cancel = nullptr);

// The MCP road of dispatch_tool: checks the name, the server, its trust and
// the consent marker, then calls the tool, asking the server to report
// progress. Always a result text; image, audio and blob resource items of
// the reply come as a short text naming them, never as their data. A call
// that was written to the server is never sent again: when its wait ends it
// fails. Only one that found the session broken before it was written is
// tried once more on a fresh start. The call ends when the context's token
// is raised and at the total limit.
std::string call_mcp_tool(std::string_view name, const Json& args, const ToolCallContext& context = {},
                          const McpClientOptions& options = {});

// For a name "mcp__<server>__<tool>": {kind "mcp", server_slug, tool,
// transport "stdio", trust, server_sandboxed false}, with `server` and
// `sandbox_note` for a configured server (trust "unknown" for any other).
// Null for a name that does not split into a server and a tool.
Json mcp_tool_descriptor(std::string_view tool_name);

// Whether a call of this MCP tool needs the user's consent: every tool of an
// "ask" server, a tool whose name holds a risky word, and one that the
// server's last listing in this process marked destructive (destructiveHint
// true, or readOnlyHint false without destructiveHint false). False for a
// name that does not split or a server that is not configured.
bool mcp_tool_needs_confirmation(std::string_view tool_name);

} // namespace kelo

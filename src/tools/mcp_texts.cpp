/*
 * Holds the wording of the MCP tools in one place: prefixes that a name or record follows, format
 * texts with {} places, and two word lists that are handed out as spans.
 */
#include "tools/mcp_texts.h"

namespace kelo::mcp_texts {

// The header's extern declarations give these constants external linkage; const alone would keep
// them local to this source file.
const std::string_view invalid_name = "mcp_tool_invalid_name:";
const std::string_view server_unavailable = "mcp_server_unavailable:";
const std::string_view denied = "mcp_tool_denied:server={};trust=deny";
const std::string_view requires_confirmation = "mcp_tool_requires_confirmation:";
const std::string_view failed = "mcp_tool_failed:server={};tool={};error={}";
// The five places are filled in order; transport and server_sandboxed are fixed words, so no
// argument stands for them.
const std::string_view result =
    "mcp_tool_result:status={};server={};tool={};transport=stdio;trust={};server_sandboxed=false\n{}";
const std::string_view omitted_media = "[{} omitted: {}, {} bytes]";
const std::string_view omitted_blob = "[resource omitted: {}, {}, {} bytes]";
const std::string_view unknown = "unknown";
const std::string_view description = "[External MCP:{} trust={}] {}";
const std::string_view default_description = "External MCP tool";
const std::string_view sandbox_note = "stdio MCP server runs as a local child process; process sandboxing is TODO";
const std::string_view review_command = "mcp call {} {}";
const std::string_view review_context = "external MCP tool call";

// With the default limit this reads "tools/call disconnected: a line longer than 67108864 bytes",
// and "disconnected" is one of the broken connection words below.
const std::string_view line_too_long = "{}: a line longer than {} bytes";

namespace {
constexpr std::string_view k_risky_words[] = {"write",  "delete", "remove", "move",  "rename", "create",
                                              "toggle", "set",    "update", "fetch", "gzip"};
constexpr std::string_view k_broken_connection_words[] = {"server exited", "write failed", "flush failed",
                                                          "timed out", "disconnected"};
} // namespace

std::span<const std::string_view> risky_words() { return k_risky_words; }
std::span<const std::string_view> broken_connection_words() { return k_broken_connection_words; }

} // namespace kelo::mcp_texts

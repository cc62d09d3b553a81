// The fixed result texts of the dispatch entry: an unknown name and the
// refusals on the MCP road. The model reads them as tool results.
#pragma once

#include <string_view>

namespace kelo::dispatch_texts {

// Followed by the name as it was called.
extern const std::string_view unknown_action;
// Followed by the tool name.
extern const std::string_view mcp_invalid_name;
// Followed by the server's slug.
extern const std::string_view mcp_server_unavailable;
// "mcp_tool_denied:server=" + the server + ";trust=deny".
extern const std::string_view mcp_denied_prefix;
extern const std::string_view mcp_denied_suffix;

} // namespace kelo::dispatch_texts

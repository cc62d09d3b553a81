#include "tools/dispatch_texts.h"

namespace kelo::dispatch_texts {

const std::string_view unknown_action = "未知动作: ";
const std::string_view mcp_invalid_name = "mcp_tool_invalid_name:";
const std::string_view mcp_server_unavailable = "mcp_server_unavailable:";
const std::string_view mcp_denied_prefix = "mcp_tool_denied:server=";
const std::string_view mcp_denied_suffix = ";trust=deny";

} // namespace kelo::dispatch_texts

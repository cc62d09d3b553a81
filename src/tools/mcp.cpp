#include "tools/mcp.h"

namespace kelo {

Json mcp_tool_definitions() {
    // FIXME: the MCP client replaces this: read mcp.json, start or reuse each
    // server and list its tools. Until then no MCP tools are offered.
    return Json::array();
}

} // namespace kelo

#include "tools/mcp.h"

#include <optional>
#include <string>

namespace kelo {

namespace {

struct McpToolName {
    std::string server;
    std::string tool;
};

// "mcp__" + server + "__" + tool; the first "__" after the prefix separates
// them, so the tool part may hold "__" itself.
std::optional<McpToolName> split_mcp_tool_name(std::string_view name) {
    constexpr std::string_view prefix = "mcp__";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const size_t separator = rest.find("__");
    if (separator == std::string_view::npos || separator == 0 || separator + 2 >= rest.size()) return std::nullopt;
    return McpToolName{std::string(rest.substr(0, separator)), std::string(rest.substr(separator + 2))};
}

} // namespace

Json mcp_tool_definitions() {
    // FIXME: the MCP client replaces this: read mcp.json, start or reuse each
    // server and list its tools. Until then no MCP tools are offered.
    return Json::array();
}

Json mcp_tool_descriptor(std::string_view tool_name) {
    // FIXME: the MCP client replaces this with a lookup in mcp.json; until
    // then every server counts as not configured.
    const std::optional<McpToolName> name = split_mcp_tool_name(tool_name);
    if (!name) return nullptr;
    return Json{{"kind", "mcp"},
                {"server_slug", name->server},
                {"tool", name->tool},
                {"transport", "stdio"},
                {"trust", "unknown"}};
}

bool mcp_tool_needs_confirmation(std::string_view) {
    // FIXME: the MCP client replaces this; a server that is not configured
    // needs no consent, and until mcp.json is read none is configured.
    return false;
}

} // namespace kelo

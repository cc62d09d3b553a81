#include "tools/dispatch.h"

#include <set>

#include "tools/builtin_registry.h"
#include "tools/dispatch_texts.h"
#include "tools/mcp.h"
#include "tools/tool_catalogue.h"

namespace kelo {

namespace {

namespace texts = dispatch_texts;

constexpr std::string_view k_mcp_prefix = "mcp__";

// "mcp__" and at least one more "__" (counted without overlaps from the
// left, the prefix's own included).
bool is_mcp_form(std::string_view name) {
    if (!name.starts_with(k_mcp_prefix)) return false;
    return name.find("__", k_mcp_prefix.size()) != std::string_view::npos;
}

const std::set<std::string, std::less<>>& builtin_names() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> out;
        for (const Json& definition : builtin_tool_definitions())
            out.insert(definition["function"]["name"].get<std::string>());
        return out;
    }();
    return names;
}

std::string call_mcp_tool(std::string_view name, const Json&) {
    const Json descriptor = mcp_tool_descriptor(name);
    if (descriptor.is_null()) return std::string(texts::mcp_invalid_name) + std::string(name);
    const Json* server = find_member(descriptor, "server");
    if (!server || !server->is_string())
        return std::string(texts::mcp_server_unavailable) + text_or(descriptor, "server_slug");
    const std::string server_name = server->get<std::string>();
    if (text_or(descriptor, "trust") == "deny")
        return std::string(texts::mcp_denied_prefix) + server_name + std::string(texts::mcp_denied_suffix);
    // FIXME: placeholder until the MCP client lands: no server is started or called.
    return "mcp_tool_failed:server=" + server_name + ";tool=" + text_or(descriptor, "tool") +
           ";error=MCP 客户端还没接通";
}

} // namespace

std::string dispatch_tool(std::string_view name, const Json& args, const ToolCallContext& context) {
    if (is_mcp_form(name)) return call_mcp_tool(name, args);
    if (builtin_names().contains(name)) return run_builtin_tool(name, args, context);
    return std::string(texts::unknown_action) + std::string(name);
}

} // namespace kelo

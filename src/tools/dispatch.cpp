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

} // namespace

std::string dispatch_tool(std::string_view name, const Json& args, const ToolCallContext& context) {
    if (is_mcp_form(name)) return call_mcp_tool(name, args, context);
    if (builtin_names().contains(name)) return run_builtin_tool(name, args, context);
    return std::string(texts::unknown_action) + std::string(name);
}

} // namespace kelo

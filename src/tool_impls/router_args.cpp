/*
 * Reads arguments without an error path: an absent or non-string member becomes an empty text,
 * which is_absolute_path then turns down like any other unusable path.
 */
#include "tool_impls/router_args.h"

#include "common/files.h"
#include "common/text.h"

namespace kelo {

std::string text_argument(const Json& args, std::string_view key) {
    const Json* value = find_member(args, key);
    if (!value || !value->is_string()) return "";
    return std::string(trim(value->get_ref<const std::string&>()));
}

bool is_absolute_path(std::string_view path) { return !is_blank(path) && path.starts_with('/'); }

std::string path_tail(std::string_view path) { return base_name(path); }

// The lambda keeps only the function pointer and drops the context, so the turn's token never
// reaches the tool.
BuiltinToolHandler ignoring_turn(std::string (*tool)(const Json& args)) {
    return [tool](const Json& args, const ToolCallContext&) { return tool(args); };
}

BuiltinToolAnswerer ignoring_turn(ToolAnswer (*tool)(const Json& args)) {
    return [tool](const Json& args, const ToolCallContext&) { return tool(args); };
}

} // namespace kelo

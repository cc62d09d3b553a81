#include "tool_impls/builtin_tools.h"

#include "common/text.h"
#include "runtime/agent_spawn.h"
#include "runtime_kernel/exec.h"
#include "tools/builtin_registry.h"

namespace kelo {

namespace {

// A text argument: the string's value, trimmed; "" for anything else.
std::string text_argument(const Json& args, std::string_view key) {
    const Json* value = find_member(args, key);
    if (!value || !value->is_string()) return {};
    return std::string(trim(value->get_ref<const std::string&>()));
}

} // namespace

void install_builtin_tools() {
    register_builtin_tool("spawn_agent",
                          [](const Json& args, const ToolCallContext& context) { return spawn_agent(args, context); });
    register_builtin_tool("run_shell", [](const Json& args, const ToolCallContext& context) {
        return run_shell(text_argument(args, "command"), {.cancel = context.cancel});
    });
}

} // namespace kelo

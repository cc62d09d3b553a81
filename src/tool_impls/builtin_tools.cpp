#include "tool_impls/builtin_tools.h"

#include "runtime/agent_spawn.h"
#include "tool_impls/memory_tools.h"
#include "tools/builtin_registry.h"

namespace kelo {

void install_builtin_tools() {
    register_builtin_tool("spawn_agent",
                          [](const Json& args, const ToolCallContext& context) { return spawn_agent(args, context); });
    install_memory_tools();
}

} // namespace kelo

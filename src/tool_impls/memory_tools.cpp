#include "tool_impls/memory_tools.h"

#include "agent/memory_consolidate.h"
#include "tools/builtin_registry.h"

namespace kelo {

void install_memory_tools() {
    register_builtin_tool("memory_consolidate",
                          [](const Json& args, const ToolCallContext&) { return memory_consolidate(args); });
}

} // namespace kelo

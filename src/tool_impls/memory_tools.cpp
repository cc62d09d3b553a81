#include "tool_impls/memory_tools.h"

#include "agent/memory_consolidate.h"
#include "tools/builtin_registry.h"

namespace kelo {

void install_memory_tools() {
    register_builtin_tool("memory_consolidate",
                          [](const Json& args, const ToolCallContext& context) {
                              // The call stops waiting with its turn; the run goes on like a late one.
                              return memory_consolidate(
                                  args, {.pipeline = {.sessions = context.sessions, .parent_session_id = context.session_id},
                                         .workers = context.workers,
                                         .caller_cancel = context.cancel});
                          });
}

} // namespace kelo

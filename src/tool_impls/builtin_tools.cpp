#include "tool_impls/builtin_tools.h"

#include "runtime/agent_spawn.h"
#include "runtime_kernel/exec.h"
#include "tool_impls/code_change_plan.h"
#include "tool_impls/code_repair_plan.h"
#include "tool_impls/code_report.h"
#include "tool_impls/code_workspace_scan.h"
#include "tool_impls/router.h"
#include "tool_impls/router_args.h"
#include "tools/builtin_registry.h"

namespace kelo {

void install_builtin_tools() {
    install_router_tools();
    register_builtin_tool("spawn_agent",
                          [](const Json& args, const ToolCallContext& context) { return spawn_agent(args, context); });
    register_builtin_tool("run_shell", [](const Json& args, const ToolCallContext& context) {
        return run_shell(text_argument(args, "command"), {.cancel = context.cancel});
    });
    register_builtin_tool("code_workspace_scan", whole_arguments(code_workspace_scan));
    register_builtin_tool("code_change_plan", whole_arguments(code_change_plan));
    register_builtin_tool("code_repair_plan", whole_arguments(code_repair_plan));
    register_builtin_tool("code_report", whole_arguments(code_report));
}

} // namespace kelo

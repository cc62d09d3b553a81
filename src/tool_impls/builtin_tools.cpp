#include "tool_impls/builtin_tools.h"

#include "agent/task_autodrive.h"
#include "runtime/agent_spawn.h"
#include "runtime_kernel/exec.h"
#include "tool_impls/code_change_plan.h"
#include "tool_impls/code_repair_plan.h"
#include "tool_impls/code_report.h"
#include "tool_impls/code_workspace_scan.h"
#include "tool_impls/router.h"
#include "tool_impls/router_args.h"
#include "tool_impls/memory_tools.h"
#include "tool_impls/web_observe.h"
#include "tool_impls/self_audit.h"
#include "tool_impls/test_commands.h"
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
    install_memory_tools();
    register_builtin_tool("browser_observe", whole_arguments([](const Json& args) { return browser_observe(args); }));
    register_builtin_tool("platform_trends", whole_arguments([](const Json& args) { return platform_trends(args); }));
    register_builtin_tool("github_repo_search",
                          whole_arguments([](const Json& args) { return github_repo_search(args); }));
    register_builtin_tool("browser_dom_observe", whole_arguments(browser_dom_observe));
    register_builtin_tool("reliability_status", [](const Json& args, const ToolCallContext&) {
        return reliability_status(text_argument(args, "capability"));
    });
    register_builtin_tool("gold_status", [](const Json& args, const ToolCallContext&) {
        return gold_status(text_argument(args, "case_id"));
    });
    register_builtin_tool("codex_capability_audit",
                          [](const Json&, const ToolCallContext&) { return codex_capability_audit(); });
    set_test_command_allow_list({.suggested = suggested_test_commands,
                                 .accepts = [](std::string_view dir, std::string_view command) {
                                     return resolve_test_command(dir, command).has_value();
                                 }});
}

} // namespace kelo

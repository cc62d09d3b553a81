/*
 * Registers the tool handlers under the names they are called by, and wires the test-command rules
 * into the auto-drive preflight. The router's and the memory tools' rows come from their own
 * installers; the rest are filed here. Each handler adapts the common (args, context) call to its
 * tool's own signature, and this is also where it is settled whether the tool hears the turn's
 * cancel token.
 */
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
    // As in the router: ignoring_turn marks the handlers that run to their
    // end whatever happens to their turn; the others hear its token.
    register_builtin_tool("spawn_agent",
                          [](const Json& args, const ToolCallContext& context) { return spawn_agent(args, context); });
    // Takes just the command text from the arguments; the turn's token goes in with the options,
    // so a long command can be cancelled with its turn.
    register_builtin_answerer("run_shell", [](const Json& args, const ToolCallContext& context) {
        return run_shell_answer(text_argument(args, "command"), {.cancel = context.cancel});
    });
    // A keyword scan reads every code file below its folder.
    register_builtin_tool("code_workspace_scan", [](const Json& args, const ToolCallContext& context) {
        return code_workspace_scan(args, context);
    });
    // These three take only the arguments, so ignoring_turn supplies the context parameter that
    // the table expects.
    register_builtin_tool("code_change_plan", ignoring_turn(code_change_plan));
    register_builtin_tool("code_repair_plan", ignoring_turn(code_repair_plan));
    register_builtin_tool("code_report", ignoring_turn(code_report));
    install_memory_tools();
    // The empty braces leave the tool's options at their defaults; they are needed to reach the
    // token, which is the third parameter. The two tools below follow the same form.
    register_builtin_tool("browser_observe", [](const Json& args, const ToolCallContext& context) {
        return browser_observe(args, {}, context.cancel);
    });
    register_builtin_tool("platform_trends", [](const Json& args, const ToolCallContext& context) {
        return platform_trends(args, {}, context.cancel);
    });
    register_builtin_tool("github_repo_search", [](const Json& args, const ToolCallContext& context) {
        return github_repo_search(args, {}, context.cancel);
    });
    // Gets no token, unlike the three above, so it runs on when its turn is cancelled.
    register_builtin_tool("browser_dom_observe", ignoring_turn(browser_dom_observe));
    register_builtin_tool("reliability_status", ignoring_turn([](const Json& args) {
                              return reliability_status(text_argument(args, "capability"));
                          }));
    register_builtin_tool("gold_status",
                          ignoring_turn([](const Json& args) { return gold_status(text_argument(args, "case_id")); }));
    // Takes no arguments; whatever the caller sends is dropped.
    register_builtin_tool("codex_capability_audit", ignoring_turn([](const Json&) { return codex_capability_audit(); }));
    // The suggestions come from the same function that fills "test_commands" in code_change_plan,
    // so the plan and the preflight draw on one list.
    set_test_command_allow_list({.suggested = suggested_test_commands,
                                 .accepts = [](std::string_view dir, std::string_view command) {
                                     // Asks only whether the command resolves for that folder; the
                                     // resolved form is not used here.
                                     return resolve_test_command(dir, command).has_value();
                                 }});
}

} // namespace kelo

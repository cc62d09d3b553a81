#include "tool_impls/router.h"

#include <string>
#include <string_view>
#include <utility>

#include "config/settings_status.h"
#include "common/json.h"
#include "common/text.h"
#include "runtime/task_status.h"
#include "tool_impls/agent_discover.h"
#include "tool_impls/agent_launch.h"
#include "tool_impls/code_patch.h"
#include "tool_impls/code_patch_batch.h"
#include "tool_impls/media.h"
#include "tool_impls/router_args.h"
#include "tool_impls/router_file_changes.h"
#include "tool_impls/router_files.h"
#include "tool_impls/router_memory.h"
#include "tool_impls/router_open.h"
#include "tool_impls/router_search.h"
#include "tool_impls/router_texts.h"
#include "tool_impls/test_tools.h"
#include "tools/builtin_registry.h"

namespace kelo {

namespace {

namespace texts = router_texts;

// The system features this edition lacks: the same text whatever the arguments.
void fixed_answer(std::string name, std::string_view answer) {
    register_builtin_tool(std::move(name),
                          [answer](const Json&, const ToolCallContext&) { return std::string(answer); });
}

} // namespace

void install_router_tools() {
    register_builtin_tool("list_dir", whole_arguments(run_list_dir));
    register_builtin_tool("read_file", whole_arguments(run_read_file));
    register_builtin_tool("find_files", whole_arguments(run_find_files));
    register_builtin_tool("file_info", whole_arguments(run_file_info));
    register_builtin_tool("search_files", whole_arguments(run_search_files));
    register_builtin_tool("open_path", [](const Json& args, const ToolCallContext& context) {
        return run_open_path(args, context);
    });
    register_builtin_tool("write_file", whole_arguments(run_write_file));
    register_builtin_tool("move_file", whole_arguments(run_move_file));
    register_builtin_tool("trash_path", whole_arguments(run_trash_path));
    register_builtin_tool("organize_folder", whole_arguments(run_organize_folder));
    register_builtin_tool("new_folder", whole_arguments(run_new_folder));
    register_builtin_tool("code_patch", whole_arguments(code_patch));
    register_builtin_tool("code_patch_batch",
                          whole_arguments([](const Json& args) { return code_patch_batch(args); }));
    register_builtin_tool("code_diff_preview", whole_arguments(code_diff_preview));
    register_builtin_tool("code_patch_batch_preview", whole_arguments(code_patch_batch_preview));
    register_builtin_tool("test_plan", whole_arguments(test_plan));
    register_builtin_tool("run_tests", [](const Json& args, const ToolCallContext& context) {
        return run_tests(args, {.cancel = context.cancel});
    });
    register_builtin_tool("open_app", [](const Json& args, const ToolCallContext& context) {
        return run_open_app(args, context);
    });
    register_builtin_tool("open_url", [](const Json& args, const ToolCallContext& context) {
        return run_open_url(args, context);
    });
    register_builtin_tool("play_media", run_play_media);
    register_builtin_tool("agent_discover", whole_arguments([](const Json& args) { return agent_discover(args); }));
    register_builtin_tool("agent_launch", [](const Json& args, const ToolCallContext& context) {
        return agent_launch(args, {.open = {.cancel = context.cancel}});
    });
    register_builtin_tool("open_program", [](const Json& args, const ToolCallContext& context) {
        return open_program(args, {.open = {.cancel = context.cancel}});
    });
    register_builtin_tool("settings_status",
                          [](const Json&, const ToolCallContext&) { return to_compact(settings_status()); });
    register_builtin_tool("task_status", [](const Json&, const ToolCallContext&) { return task_status_text(); });
    register_builtin_tool("remember", whole_arguments(run_remember));
    fixed_answer("add_reminder", texts::reminder_unsupported);
    fixed_answer("add_note", texts::note_unsupported);
    fixed_answer("set_volume", texts::volume_unsupported);
    fixed_answer("set_appearance", texts::appearance_unsupported);
    fixed_answer("battery", texts::battery_unsupported);
}

} // namespace kelo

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
    // Every handler gets its call's context. Those registered through
    // ignoring_turn never wait long on anything outside, so they run to
    // their end: reads are bounded, the changes are quick local ones, the
    // code tools handle a given list of files, and the status tools and
    // fixed answers only read state. The others hear their turn's token.
    register_builtin_tool("list_dir", ignoring_turn(run_list_dir));
    // Reads only the head it shows, and stops with its turn.
    register_builtin_tool("read_file", run_read_file);
    // A walk of many folders stops with its turn.
    register_builtin_tool("find_files", run_find_files);
    register_builtin_tool("file_info", ignoring_turn(run_file_info));
    register_builtin_tool("search_files", run_search_files);
    // The openers stop the desktop's opener at their limit or with their turn.
    register_builtin_tool("open_path", [](const Json& args, const ToolCallContext& context) {
        return run_open_path(args, context);
    });
    // The tools a user confirms tell how they ended, for the card's mark.
    register_builtin_answerer("write_file", ignoring_turn(run_write_file));
    register_builtin_answerer("move_file", ignoring_turn(run_move_file));
    register_builtin_answerer("trash_path", ignoring_turn(run_trash_path));
    register_builtin_answerer("organize_folder", ignoring_turn(run_organize_folder));
    register_builtin_tool("new_folder", ignoring_turn(run_new_folder));
    register_builtin_answerer("code_patch", ignoring_turn(code_patch));
    register_builtin_answerer("code_patch_batch",
                              ignoring_turn([](const Json& args) { return code_patch_batch(args); }));
    register_builtin_tool("code_diff_preview", ignoring_turn(code_diff_preview));
    register_builtin_tool("code_patch_batch_preview", ignoring_turn(code_patch_batch_preview));
    register_builtin_tool("test_plan", ignoring_turn(test_plan));
    register_builtin_tool("run_tests", [](const Json& args, const ToolCallContext& context) {
        return run_tests(args, {.cancel = context.cancel});
    });
    register_builtin_tool("open_app", [](const Json& args, const ToolCallContext& context) {
        return run_open_app(args, context);
    });
    register_builtin_tool("open_url", [](const Json& args, const ToolCallContext& context) {
        return run_open_url(args, context);
    });
    // The video search (curl) and the page opener stop with their turn; a
    // stopped search opens nothing.
    register_builtin_tool("play_media", run_play_media);
    // `which`, `pgrep`, the discovery program and a bundle's opener stop
    // with their turn.
    register_builtin_tool("agent_discover", [](const Json& args, const ToolCallContext& context) {
        return agent_discover(args, {.lookup = {.cancel = context.cancel}});
    });
    register_builtin_answerer("agent_launch", [](const Json& args, const ToolCallContext& context) {
        return agent_launch(args, {.lookup = {.cancel = context.cancel}});
    });
    register_builtin_answerer("open_program", [](const Json& args, const ToolCallContext& context) {
        return open_program(args, {.lookup = {.cancel = context.cancel}});
    });
    register_builtin_tool("settings_status", ignoring_turn([](const Json&) { return to_compact(settings_status()); }));
    register_builtin_tool("task_status", ignoring_turn([](const Json&) { return task_status_text(); }));
    register_builtin_tool("remember", ignoring_turn(run_remember));
    fixed_answer("add_reminder", texts::reminder_unsupported);
    fixed_answer("add_note", texts::note_unsupported);
    fixed_answer("set_volume", texts::volume_unsupported);
    fixed_answer("set_appearance", texts::appearance_unsupported);
    fixed_answer("battery", texts::battery_unsupported);
}

} // namespace kelo

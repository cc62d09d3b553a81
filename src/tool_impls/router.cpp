#include "tool_impls/router.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/config/settings_status.h"
#include "common/json.h"
#include "runtime/task_status.h"
#include "tool_impls/router_file_changes.h"
#include "tool_impls/router_files.h"
#include "tool_impls/router_memory.h"
#include "tool_impls/router_open.h"
#include "tool_impls/router_search.h"
#include "tool_impls/router_texts.h"
#include "tools/builtin_registry.h"

namespace kelo {

namespace {

namespace texts = router_texts;

// A tool that needs nothing of its turn.
using ArgsTool = std::string (*)(const Json& args);

void plain_tool(std::string name, ArgsTool tool) {
    register_builtin_tool(std::move(name), [tool](const Json& args, const ToolCallContext&) { return tool(args); });
}

// The system features this edition lacks: the same text whatever the arguments.
void fixed_answer(std::string name, std::string_view answer) {
    register_builtin_tool(std::move(name),
                          [answer](const Json&, const ToolCallContext&) { return std::string(answer); });
}

} // namespace

void install_router_tools() {
    plain_tool("list_dir", run_list_dir);
    plain_tool("read_file", run_read_file);
    plain_tool("find_files", run_find_files);
    plain_tool("file_info", run_file_info);
    plain_tool("search_files", run_search_files);
    plain_tool("open_path", run_open_path);
    plain_tool("write_file", run_write_file);
    plain_tool("move_file", run_move_file);
    plain_tool("trash_path", run_trash_path);
    plain_tool("organize_folder", run_organize_folder);
    plain_tool("new_folder", run_new_folder);
    plain_tool("open_app", run_open_app);
    plain_tool("open_url", run_open_url);
    register_builtin_tool("settings_status",
                          [](const Json&, const ToolCallContext&) { return to_compact(settings_status()); });
    register_builtin_tool("task_status", [](const Json&, const ToolCallContext&) { return task_status_text(); });
    plain_tool("remember", run_remember);
    fixed_answer("add_reminder", texts::reminder_unsupported);
    fixed_answer("add_note", texts::note_unsupported);
    fixed_answer("set_volume", texts::volume_unsupported);
    fixed_answer("set_appearance", texts::appearance_unsupported);
    fixed_answer("battery", texts::battery_unsupported);
}

} // namespace kelo

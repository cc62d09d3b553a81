/*
 * Supplies the preflight's fixed strings and its ordered command list as views over literals and a
 * static array, so readers allocate nothing and the data stays valid for the whole program.
 */
#include "agent/task_autodrive_texts.h"

#include <array>

namespace kelo::task_autodrive_texts {

namespace {

// Order is preference, so "cargo check" comes ahead of "cargo test". Keep the count equal to the
// number of entries: a larger count still compiles and adds empty views.
constexpr std::array<std::string_view, 6> k_verify_commands = {"cargo check", "cd src-tauri && cargo check", "npm test", "npm run replay:ui", "cargo test", "cd src-tauri && cargo test"};

} // namespace

const std::span<const std::string_view> verify_commands = k_verify_commands;

const std::string_view plan_schema = "kelo.auto_drive_preflight.v1";
const std::string_view bounded_mode = "bounded_verify_preflight";
const std::string_view read_only_mode = "read_only_preflight";
const std::string_view no_command_reason = "no_allowed_min_verify_command";
const std::string_view verify_guard = "only_if_test_plan_lists_command_and_allowed_test_command_accepts";
const std::string_view report_summary_suffix = " 收尾";
const std::string_view default_objective = "代码任务";
const std::string_view call_prefix = "auto_drive_";
const std::string_view verify_phase = "verify";
const std::string_view passed_word = "测试通过";
const std::string_view follow_up_summary_suffix = " 自动验证收尾";
const std::string_view timeout_class = "test_timeout";
const std::string_view failed_class = "test_failed";
// The three {} take schema, phase and tool names, in that order.
const std::string_view closing_template = "# auto-drive 前置动作已执行\nschema:{}\nphase:{}\ntools:{}\n规则:不要重复调用这些前置工具;请基于上面的 tool result 继续 resume_decision 的下一步。";
const std::string_view tool_separator = " -> ";

} // namespace kelo::task_autodrive_texts

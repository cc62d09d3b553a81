/*
 * Defines the fixed texts the user reads; the header's extern declarations must come first, since
 * a const at namespace scope would otherwise stay private to its file.
 */
#include "runtime_kernel/exec_texts.h"

namespace kelo::exec_texts {

const std::string_view no_command = "没有命令可执行";
const std::string_view denied = "命令被拒绝:{}";
const std::string_view needs_confirmation = "命令需要确认:{}";
const std::string_view cannot_confine = "无法在隔离中运行,需要你确认:{}";
// The 25 seconds are spelled out, so the text must change together with k_shell_time_limit (25000
// ms).
const std::string_view timed_out = "命令超时(超过 25 秒,已放弃)";
const std::string_view run_failed = "命令执行出错:{}";
const std::string_view finished_silently = "(执行完毕,无输出)";
const std::string_view failed_silently = "(命令失败,无输出)";
const std::string_view stderr_marker = "(stderr) ";
const std::string_view truncated = "…(已截断)";

} // namespace kelo::exec_texts

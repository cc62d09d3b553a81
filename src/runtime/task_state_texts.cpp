/*
 * Holds the wording and word lists of the task record apart from the logic that picks among them.
 * Some of these texts are also read by code: the verdict words are searched for in tool results,
 * and the start of a next action decides the lifecycle, so rewording them can change behaviour.
 */
#include "runtime/task_state_texts.h"

namespace kelo::task_state_texts {

namespace {

// The array lengths are deduced, and the spans at the end of the file take them over, so a new
// entry needs no other change here.
constexpr std::string_view k_code_tools[] = {"test_plan", "run_tests", "code_patch", "code_report", "code_change_plan", "code_patch_batch", "code_repair_plan", "code_diff_preview", "code_workspace_scan", "code_patch_batch_preview"};
constexpr std::string_view k_code_objective_words[] = {"代码", "code", "bug", "测试"};
constexpr std::string_view k_observation_tools[] = {"read_file", "find_files", "code_change_plan", "code_workspace_scan"};

} // namespace

// These must match what a test step writes into its result, character for character; a result
// worded otherwise adds nothing to `test_results`.
const std::string_view test_passed_word = "测试通过";
const std::string_view test_failed_word = "测试失败";
const std::string_view test_timeout_word = "测试超时";
// The part up to the colon is a key, the rest is prose. build_task_state turns "finish:" into
// "completed" and "blocked:" into "blocked", so the prose can be reworded freely while the prefix
// cannot.
const std::string_view next_action_blocked = "blocked:向用户说明阻塞点并请求输入";
const std::string_view next_action_repair = "repair:根据 repair_hints 换策略修复并重新验证";
const std::string_view next_action_finish_reported = "finish:向用户简洁报告结果,保留 evidence/rollback";
const std::string_view next_action_finish_chat = "finish:普通对话无需工具观察";
const std::string_view next_action_observe = "observe:需要工具观察真实状态";
// {count} and {failure_class} are ordinary characters in this constant, so they have to be
// replaced before the text is shown.
const std::string_view instruction_repeated_failure = "连续 {count} 次遇到同类失败 {failure_class};停止 auto-drive,要求换策略或用户输入";
const std::string_view instruction_task_blocked = "停止自动工具循环,向用户说明阻塞点并请求输入";
// Ends in "latest_test=" so that a value can be appended directly; any wording added belongs
// before it.
const std::string_view instruction_test_not_passing = "用最近失败测试输出调用 code_repair_plan,定位候选文件后 patch,再 run_tests;latest_test=";
const std::string_view instruction_report_done = "测试已通过且已有 code_report,向用户简洁报告结果";
const std::string_view instruction_test_passed = "测试已通过;先 code_report 汇总变更、测试和 rollback,再向用户报告";
const std::string_view instruction_patch_untested = "检测到代码 patch 后还没有更新测试结果;先 test_plan/run_tests 验证,再 code_report";
const std::string_view instruction_step_error = "最近失败步骤是 {tool}:{failure_class};先按 failure_class 换策略,不要重复同一失败动作";
const std::string_view instruction_next_plan_step = "已有观察但还未进入可验证闭环;继续 code_change_plan/read_file/diff preview";
const std::string_view instruction_code_unobserved = "代码任务还没有足够观察;先 code_workspace_scan/read_file/find_files,再制定 patch";
const std::string_view instruction_generic_repair = "根据 failure_class/evidence 换策略修复,再验证";
const std::string_view instruction_no_tools = "先用工具观察真实状态,不要猜";
const std::string_view instruction_generic_finish = "简洁报告结果,保留 evidence/rollback";
const std::string_view empty_task_status_message = "暂无任务状态记录";

const std::span<const std::string_view> code_tools = k_code_tools;
const std::span<const std::string_view> code_objective_words = k_code_objective_words;
const std::span<const std::string_view> observation_tools = k_observation_tools;

} // namespace kelo::task_state_texts

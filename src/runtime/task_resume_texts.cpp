/*
 * Supplies the storage behind the constants that the header declares: four tables of prompt words,
 * and the single texts of which the resume lines are made. The tables are private arrays and the
 * exported spans only point at them, so a reader can keep a span or a view for the whole run
 * without copying. All of it is built from literals at compile time, so it is ready before any
 * other static object starts up.
 */
#include "runtime/task_resume_texts.h"

#include <array>

namespace kelo::task_resume_texts {

namespace {

// The length is written out by hand: a word too many does not compile, but a length too large
// fills the tail with empty views, and an empty view is found inside every text.
constexpr std::array<std::string_view, 11> k_continue_whole = {"1", "ok", "好", "okay", "继续", "接着", "做吧", "好的", "继续吧", "接着做", "下一步"};
// Short answers such as "ok" and "1" are kept out of this table because it is matched anywhere in
// the prompt: "token" holds "ok" and "10" holds "1".
constexpr std::array<std::string_view, 7> k_continue_words = {"继续", "接着", "下一步", "断点", "resume", "continue", "next"};
// Entries must be free of white space, because the prompt loses its own before the comparison:
// "roll back" arrives as "rollback", and an entry spelled with the space would never match.
constexpr std::array<std::string_view, 11> k_rollback_whole = {"undo", "回撤", "撤销", "撤回", "回滚", "还原", "revert", "rollback", "恢复刚才", "撤销刚才", "撤回刚才"};
constexpr std::array<std::string_view, 9> k_rollback_words = {"回撤", "撤销", "撤回", "回滚", "还原刚才", "恢复到刚才", "undo", "rollback", "revert"};

} // namespace

// A const at namespace scope stays local to its file unless it was declared extern before, so the
// header has to be included above for these definitions to be linkable.
const std::span<const std::string_view> continue_whole = k_continue_whole;
const std::span<const std::string_view> continue_words = k_continue_words;
const std::span<const std::string_view> rollback_whole = k_rollback_whole;
const std::span<const std::string_view> rollback_words = k_rollback_words;

const std::string_view title = "# 可恢复任务状态";
const std::string_view continue_text = "检测到最近任务可能尚未完成或用户正在要求继续。若当前用户意图与该任务相关,请按 next_action 继续;若明显是新任务,忽略这段状态。";
const std::string_view rollback_text = "检测到用户要求回撤/撤销。不要继续原任务;必须基于 rollback_manifests/rollback plan 判断可回撤范围。任何写入/移动/删除恢复动作都必须走确认卡;没有可用 rollback 时说明不能自动回撤并给手动恢复路径。";
const std::string_view rollback_rule = "rollback_rule:只能按 rollback_manifests/rollback plan 做可验证回撤;副作用动作必须确认;禁止凭空编造已回撤。";
const std::string_view task_id_label = "task_id:";
const std::string_view objective_label = "objective:";
const std::string_view status_label = "status:";
const std::string_view next_action_label = "next_action:";
const std::string_view rollback_intent = "user_intent:rollback";
const std::string_view resume_decision_label = "resume_decision:";
const std::string_view resume_next_tools_label = "resume_next_tools:";
const std::string_view tool_separator = " -> ";
const std::string_view resume_instruction_label = "resume_instruction:";
const std::string_view failure_streak_label = "failure_streak:";
const std::string_view failure_streak_blocked = "failure_streak_blocked:true";
const std::string_view test_results_label = "test_results:";
const std::string_view recent_steps_label = "recent_steps:";
const std::string_view rollback_manifests_label = "rollback_manifests:";
const std::string_view evidence_label = "evidence:";
const std::string_view entry_separator = " | ";
const std::string_view turn_word = "turn";
const std::string_view unknown_failure_class = "unknown";
const std::string_view auto_drive_disabled = "auto_drive:disabled";
const std::string_view auto_drive_reason_label = "auto_drive_reason:";
const std::string_view blocked_reason = "blocked_requires_user_input";
const std::string_view auto_drive_enabled = "auto_drive:enabled";
const std::string_view auto_drive_rule = "auto_drive_rule:用户输入是继续类指令;不要把它当新任务或闲聊,本轮必须优先按 resume_next_tools 推进;若参数不足,先调用前置观察工具补齐,不要重复最近失败动作。";
const std::string_view auto_drive_phase_label = "auto_drive_phase:";
const std::string_view must_call_label = "must_call_next_tool:";
const std::string_view hint_dir = "arg_hint:dir=";
const std::string_view hint_command = "arg_hint:command=";
const std::string_view hint_test_status = "arg_hint:test_status=";
const std::string_view hint_test_result = "arg_hint:test_result=";
const std::string_view hint_rollback_manifest = "arg_hint:rollback_manifest=";
const std::string_view status_warning = "warning";
const std::string_view status_failed = "failed";
// These are the openings of the next_action texts in task_state_texts.cpp, such as "repair:根据 …",
// so a prefix changed there has to change here too.
const std::string_view next_repair = "repair:";
const std::string_view next_blocked = "blocked:";
const std::string_view next_finish = "finish:";
const std::string_view phase_blocked = "blocked";

} // namespace kelo::task_resume_texts

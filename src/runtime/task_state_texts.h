// The fixed texts of the task state record, its resume decision and the
// task_status tool. Data only; generated from the text list, not typed by hand.
#pragma once

#include <span>
#include <string_view>

namespace kelo::task_state_texts {

// Words of a tool result that reports a test outcome.
extern const std::string_view test_passed_word;
extern const std::string_view test_failed_word;
extern const std::string_view test_timeout_word;
// The next action of a task record, by its prefix.
extern const std::string_view next_action_blocked;
extern const std::string_view next_action_repair;
extern const std::string_view next_action_finish_reported;
extern const std::string_view next_action_finish_chat;
extern const std::string_view next_action_observe;
// Resume instructions; {count}, {failure_class} and {tool} are filled in.
extern const std::string_view instruction_repeated_failure;
extern const std::string_view instruction_task_blocked;
extern const std::string_view instruction_test_not_passing;
extern const std::string_view instruction_report_done;
extern const std::string_view instruction_test_passed;
extern const std::string_view instruction_patch_untested;
extern const std::string_view instruction_step_error;
extern const std::string_view instruction_next_plan_step;
extern const std::string_view instruction_code_unobserved;
extern const std::string_view instruction_generic_repair;
extern const std::string_view instruction_no_tools;
extern const std::string_view instruction_generic_finish;
// The resume decision's code-task test: tools whose steps make a task a code
// task, words of a code objective, and the tools that count as observing it.
extern const std::span<const std::string_view> code_tools;
extern const std::span<const std::string_view> code_objective_words;
extern const std::span<const std::string_view> observation_tools;
// task_status without a task record.
extern const std::string_view empty_task_status_message;

} // namespace kelo::task_state_texts

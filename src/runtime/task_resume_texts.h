// The fixed texts of the resume context: the prompt words that ask to go
// on or to undo, the line labels and the rule texts. Data only; generated
// from the text list, not typed by hand.
#pragma once

#include <span>
#include <string_view>

namespace kelo::task_resume_texts {

// A whole prompt that is one of these, or one that holds one of the words.
extern const std::span<const std::string_view> continue_whole;
extern const std::span<const std::string_view> continue_words;
// The same for undoing, matched with all white space removed.
extern const std::span<const std::string_view> rollback_whole;
extern const std::span<const std::string_view> rollback_words;

extern const std::string_view title;
extern const std::string_view continue_text;
extern const std::string_view rollback_text;
extern const std::string_view rollback_rule;
extern const std::string_view task_id_label;
extern const std::string_view objective_label;
extern const std::string_view status_label;
extern const std::string_view next_action_label;
extern const std::string_view rollback_intent;
extern const std::string_view resume_decision_label;
extern const std::string_view resume_next_tools_label;
extern const std::string_view tool_separator;
extern const std::string_view resume_instruction_label;
extern const std::string_view failure_streak_label;
extern const std::string_view failure_streak_blocked;
extern const std::string_view test_results_label;
extern const std::string_view recent_steps_label;
extern const std::string_view rollback_manifests_label;
extern const std::string_view evidence_label;
extern const std::string_view entry_separator;
extern const std::string_view turn_word;
extern const std::string_view unknown_failure_class;
extern const std::string_view auto_drive_disabled;
extern const std::string_view auto_drive_reason_label;
extern const std::string_view blocked_reason;
extern const std::string_view auto_drive_enabled;
extern const std::string_view auto_drive_rule;
extern const std::string_view auto_drive_phase_label;
extern const std::string_view must_call_label;
extern const std::string_view hint_dir;
extern const std::string_view hint_command;
extern const std::string_view hint_test_status;
extern const std::string_view hint_test_result;
extern const std::string_view hint_rollback_manifest;
extern const std::string_view status_warning;
extern const std::string_view status_failed;
extern const std::string_view next_repair;
extern const std::string_view next_blocked;
extern const std::string_view next_finish;
extern const std::string_view phase_blocked;

} // namespace kelo::task_resume_texts

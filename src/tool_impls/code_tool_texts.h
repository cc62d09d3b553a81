// The fixed texts of the code planning tools: refusals, next-step hints and
// the words the repair plan classifies by. Byte for byte what the model sees.
// A refusal that ends in ":" is followed by the folder's last path part or by
// the system's error text.
#pragma once

#include <string_view>

namespace kelo::code_tool_texts {

// code_change_plan
extern const std::string_view change_plan_bad_dir;
extern const std::string_view change_plan_goal_empty;
extern const std::string_view change_plan_files_empty;
extern const std::string_view change_plan_not_project;
extern const std::string_view change_plan_unreadable_root;
extern const std::string_view change_plan_file_next;
extern const std::string_view change_plan_next_blocked;
extern const std::string_view change_plan_next_ready;

// code_workspace_scan
extern const std::string_view scan_bad_dir;
extern const std::string_view scan_not_project;
extern const std::string_view scan_next_no_keyword;
extern const std::string_view scan_next_found;
extern const std::string_view scan_next_nothing;

// code_report
extern const std::string_view report_title;
extern const std::string_view report_summary_empty;
extern const std::string_view report_no_test;
extern const std::string_view report_no_rollback;
extern const std::string_view report_unverified_hint;

// code_repair_plan
extern const std::string_view repair_bad_dir;
extern const std::string_view repair_test_result_empty;
extern const std::string_view repair_not_project;
extern const std::string_view repair_next_ready;
extern const std::string_view repair_next_needs_observation;
extern const std::string_view repair_next_not_test_failure;
extern const std::string_view repair_timeout_word;
extern const std::string_view repair_html_shell_word;

} // namespace kelo::code_tool_texts

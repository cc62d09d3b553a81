// The fixed texts of the auto-drive preflight: the plan record, the order
// in which verification commands are preferred, and the runner's closing
// message. Data only; generated from the text list, not typed by hand.
#pragma once

#include <span>
#include <string_view>

namespace kelo::task_autodrive_texts {

// Compile checks before full test runs.
extern const std::span<const std::string_view> verify_commands;
extern const std::string_view plan_schema;
extern const std::string_view bounded_mode;
extern const std::string_view read_only_mode;
extern const std::string_view no_command_reason;
extern const std::string_view verify_guard;
extern const std::string_view report_summary_suffix;
extern const std::string_view default_objective;
extern const std::string_view call_prefix;
extern const std::string_view verify_phase;
extern const std::string_view passed_word;
extern const std::string_view follow_up_summary_suffix;
extern const std::string_view timeout_class;
extern const std::string_view failed_class;
extern const std::string_view closing_template;
extern const std::string_view tool_separator;

} // namespace kelo::task_autodrive_texts

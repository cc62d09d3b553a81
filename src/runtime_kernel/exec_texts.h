// The answers of command execution, byte for byte. "{}" marks where a value goes.
#pragma once

#include <string_view>

namespace kelo::exec_texts {

extern const std::string_view no_command;
// The review record as compact JSON.
extern const std::string_view denied;
extern const std::string_view needs_confirmation;
// The review's reason when a command cannot run confined: why not.
extern const std::string_view cannot_confine;
extern const std::string_view timed_out;
// The error's text.
extern const std::string_view run_failed;
// No output: the child ended with 0, or it did not.
extern const std::string_view finished_silently;
extern const std::string_view failed_silently;
// In front of standard error in the merged output.
extern const std::string_view stderr_marker;
// After an output cut at its cap.
extern const std::string_view truncated;

} // namespace kelo::exec_texts

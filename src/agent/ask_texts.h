// The fixed texts of the page command `ask`: the delivery short-cut's
// synthetic tool result and reply, and the outside agent's answers.
#pragma once

#include <string_view>

namespace kelo::ask_texts {

// The tool result and the reply of the delivery short-cut.
extern const std::string_view deliver_tool_result;
extern const std::string_view deliver_reply;
// The outside agent printed nothing but white space.
extern const std::string_view no_output_reply;
// Before the system's reason why the outside agent did not start.
extern const std::string_view start_failed;

} // namespace kelo::ask_texts

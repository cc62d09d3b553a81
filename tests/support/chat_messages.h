// Chat messages in the form the turn code keeps them, for building histories.
#pragma once

#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo::testing {

// {"content", "role"}
Json message(std::string_view role, std::string_view content);
// A tool message answering the call `call_id`.
Json tool_message(std::string_view call_id, std::string_view content);
// One entry of an assistant message's "tool_calls", arguments as a JSON text.
Json tool_call(std::string_view id, std::string_view name, std::string_view arguments);
// An assistant message asking for `calls` (tool_call entries).
Json assistant_with_calls(std::string_view content, const std::vector<Json>& calls);

} // namespace kelo::testing

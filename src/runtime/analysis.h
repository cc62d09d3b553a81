// FIXME: interim until the analysis module lands.
// The analysis of one tool result text.
#pragma once

#include <string_view>

#include "common/json.h"

namespace kelo {

Json analyze_tool_result(std::string_view result_text);

} // namespace kelo

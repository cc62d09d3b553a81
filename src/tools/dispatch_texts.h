// The fixed result text of the dispatch entry for an unknown name. The
// model reads it as a tool result.
#pragma once

#include <string_view>

namespace kelo::dispatch_texts {

// Followed by the name as it was called.
extern const std::string_view unknown_action;

} // namespace kelo::dispatch_texts

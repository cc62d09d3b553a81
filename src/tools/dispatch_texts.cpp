/*
 * Holds the text put before an unknown tool's name; its trailing blank separates the two.
 */
#include "tools/dispatch_texts.h"

namespace kelo::dispatch_texts {

const std::string_view unknown_action = "未知动作: ";

} // namespace kelo::dispatch_texts

// The fixed texts of the background deliverable job's page events.
#pragma once

#include <string_view>

namespace kelo::deliver_texts {

// "Kelo 文档引擎还没接通,这次没法在后台完成「" + the goal + "」。"
extern const std::string_view not_connected_prefix;
extern const std::string_view not_connected_suffix;

} // namespace kelo::deliver_texts

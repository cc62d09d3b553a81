#include "agent/deliver_texts.h"

namespace kelo::deliver_texts {

// FIXME: the deliverable job replaces these with its own texts.
const std::string_view not_connected_prefix = "Kelo 文档引擎还没接通,这次没法在后台完成「";
const std::string_view not_connected_suffix = "」。";

} // namespace kelo::deliver_texts

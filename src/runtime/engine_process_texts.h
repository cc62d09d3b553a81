// The fixed text of the engine restart that the deliverable job shows.
#pragma once

#include <string_view>

namespace kelo::engine_texts {

// restart_engine without an engine folder.
inline constexpr std::string_view engine_missing = "Kelo 引擎 runtime 不存在";

} // namespace kelo::engine_texts

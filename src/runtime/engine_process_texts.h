// The fixed text of the engine restart that the deliverable job shows.
#pragma once

#include <string_view>

namespace kelo::engine_texts {

// restart_engine without an engine folder.
extern const std::string_view engine_missing;

} // namespace kelo::engine_texts

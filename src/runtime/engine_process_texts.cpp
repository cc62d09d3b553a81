/*
 * Holds the engine restart's user-visible text apart from its logic.
 */
#include "runtime/engine_process_texts.h"

namespace kelo::engine_texts {

const std::string_view engine_missing = "Kelo 引擎 runtime 不存在";

} // namespace kelo::engine_texts

/*
 * Holds the wording spawn_agent answers with.
 */
#include "runtime/agent_spawn_texts.h"

namespace kelo::agent_spawn_texts {

const std::string_view task_required = "task is required";
const std::string_view depth_limit = "spawn depth limit reached";
const std::string_view timed_out = "child agent timed out";
// No space follows the colon, so an appended error starts right after it.
const std::string_view runtime_failed = "child agent runtime failed:";
const std::string_view default_role = "worker";

} // namespace kelo::agent_spawn_texts

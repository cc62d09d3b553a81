// The fixed error texts of the sub-agent records ("kelo.spawn_agent.result.v1").
// The child's system prompt is in agent/prompts.h.
#pragma once

#include <string_view>

namespace kelo::agent_spawn_texts {

extern const std::string_view task_required;
extern const std::string_view depth_limit;
extern const std::string_view timed_out;
// Followed by the error of the thread or runtime that failed.
extern const std::string_view runtime_failed;
// The role of a call that names none.
extern const std::string_view default_role;

} // namespace kelo::agent_spawn_texts

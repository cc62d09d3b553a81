// Sub-agents: the tool `spawn_agent` hands one bounded sub-task to a child
// agent that runs a turn of its own (own thread, own session, the same
// provider, no spawn_agent, 5 steps, no page events, no consent: where the
// parent would ask the user, the child stops and says so). The answer is a
// "kelo.spawn_agent.result.v1" record as compact JSON text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/channel.h"

namespace kelo {

// How long the parent's tool call waits for its child.
inline constexpr std::chrono::milliseconds k_spawn_agent_wait{120000};

// Checks `task` (required), `role` (default "worker") and `depth`, starts
// the child on a thread of its own and waits for its record at most `wait`;
// a late child goes on alone and its record is dropped. A child run can
// never start another child, whatever `depth` it passes.
std::string spawn_agent(const Json& args, std::chrono::milliseconds wait = k_spawn_agent_wait);

// The child thread's body: sends exactly one result text over `sender`.
void run_child_agent_thread(std::string task, std::string role, SharedChannel<std::string> sender);

// One child turn on the calling thread, recorded under a new session whose
// parent is the current one; the current session id is left alone. The
// record of a finished or a failed child.
std::string run_child_agent(std::string_view task, std::string_view role);

// How deep in sub-agents the calling thread runs: 0 for the window's and the
// headless turns, 1 inside a child run.
unsigned agent_run_depth();

} // namespace kelo

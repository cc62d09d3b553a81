// Sub-agents: the tool `spawn_agent` hands one bounded sub-task to a child
// agent that runs a turn of its own (own thread, own session, the same
// provider, no spawn_agent, 5 steps, no page events, no consent: where the
// parent would ask the user, the child stops and says so). The answer is a
// "kelo.spawn_agent.result.v1" record as compact JSON text.
#pragma once

#include <chrono>
#include <string>

#include "common/json.h"
#include "platform/cancel_token.h"
#include "platform/channel.h"
#include "platform/worker_owner.h"
#include "tools/tool_context.h"

namespace kelo {

// How long the parent's tool call waits for its child.
inline constexpr std::chrono::milliseconds k_spawn_agent_wait{120000};

// What a child run takes from its parent's call.
struct ChildAgentRun {
    std::string task;
    std::string role;
    // The session of the parent's turn, the child session's parent.
    std::string parent_session_id;
    // Where the child's session is filed; the parent call's store.
    SessionStore* sessions = nullptr;
    // The child turn's own depth: its parent's plus one.
    unsigned depth = 1;
    // Raised when the parent's turn is abandoned (and at the parent's
    // deadline); a cancelled child stops and writes no records.
    SharedCancelToken cancel;
    // The parent's owner of leftover threads: it counts the child's thread
    // and the child's own tools get it.
    WorkerOwner* workers = nullptr;
};

// Checks `task` (required), `role` (default "worker") and `depth` (the
// larger of the argument and the calling turn's own depth), starts the
// child on a thread of its own, counted by the context's owner, and waits
// for its record at most `wait`. A context without a session store is refused.
// A child that is late goes on alone and its record is dropped; a child
// whose parent's turn is cancelled is cancelled with it.
std::string spawn_agent(const Json& args, const ToolCallContext& context,
                        std::chrono::milliseconds wait = k_spawn_agent_wait);

// The child thread's body: sends exactly one result text over `sender`.
void run_child_agent_thread(ChildAgentRun run, SharedChannel<std::string> sender);

// One child turn on the calling thread, recorded under a new session whose
// parent is the run's parent session; no conversation's session changes.
// The record of a finished or a failed child.
std::string run_child_agent(const ChildAgentRun& run);

} // namespace kelo

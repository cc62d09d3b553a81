// What a tool may need of the turn that calls it. Every call carries one, so
// no tool reads its turn from a global or a thread-local.
#pragma once

#include <string>

#include "common/record_failures.h"
#include "platform/app_handle.h"
#include "platform/cancel_token.h"
#include "platform/worker_owner.h"

namespace kelo {

class SessionStore;

// The member of a call's arguments that tells a tool (the MCP client,
// run_tests, a command's trace line) the user agreed to the call on a card.
// Only exec_confirmed sets it; arguments the model writes never carry it.
inline constexpr char k_consent_marker[] = "__kelo_confirmed";

struct ToolCallContext {
    // Raised when the turn is abandoned (a headless deadline, a cancelled
    // parent, the window leaving its conversation); long tools check it and
    // stop. None: the call runs to its end.
    const CancelToken* cancel = nullptr;
    // The session and turn the call belongs to.
    std::string session_id;
    std::string turn_id;
    // The program's session store, where a sub-agent or the memory run
    // files its own session; none: such tools refuse.
    SessionStore* sessions = nullptr;
    // The page's event sink; none for headless and child runs.
    SharedAppHandle app;
    // How deep in sub-agents the turn runs: 0 for the window's and the
    // headless turns, 1 inside a child run.
    unsigned depth = 0;
    // The program's owner of the threads a tool leaves running (a
    // sub-agent, the memory run); none: such threads are nobody's.
    WorkerOwner* workers = nullptr;
};

} // namespace kelo

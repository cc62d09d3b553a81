// What a tool may need of the turn that calls it. Every call carries one, so
// no tool reads its turn from a global or a thread-local.
#pragma once

#include <string>

#include "platform/app_handle.h"
#include "platform/cancel_token.h"

namespace kelo {

struct ToolCallContext {
    // Raised when the turn is abandoned (a headless deadline); long tools
    // check it and stop. None: the call runs to its end.
    const CancelToken* cancel = nullptr;
    // The session and turn the call belongs to.
    std::string session_id;
    std::string turn_id;
    // The page's event sink; none for headless and child runs.
    SharedAppHandle app;
    // How deep in sub-agents the turn runs: 0 for the window's and the
    // headless turns, 1 inside a child run.
    unsigned depth = 0;
};

} // namespace kelo

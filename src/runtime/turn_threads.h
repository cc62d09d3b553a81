// Threads that run a turn beside their caller: the headless server's turn
// workers and sub-agents. Each carries a cancel token and is counted, so the
// process can stop them and wait for them before it ends instead of tearing
// down under a turn that is still writing.
#pragma once

#include <chrono>
#include <functional>

#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

// Starts `body` on a detached thread counted as a turn thread until `body`
// returns; `cancel` is the token stop_turn_threads raises. Fails only when
// no thread can be started.
Result<void> start_turn_thread(SharedCancelToken cancel, std::function<void()> body);

// Raises the token of every running turn thread.
void stop_turn_threads();

// Waits until no turn thread runs, at most `limit`; true when none is left.
bool wait_for_turn_threads(std::chrono::milliseconds limit);

} // namespace kelo

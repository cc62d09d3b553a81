// The automatic memory run of the window's start-up: one consolidation of
// the 6 most recent sessions, in the background, unless KELO_MEMORY_AUTO is
// exactly "0". The headless server never starts it. Its outcome is dropped
// without a trace, event or page message.
#pragma once

#include <optional>
#include <string_view>

#include "common/record_failures.h"
#include "platform/worker_owner.h"
#include "runtime/current_session.h"

namespace kelo {

// False only for the value "0" exactly (" 0", "00", "", "off", a value that
// is no UTF-8 and no value at all leave the run on).
bool memory_auto_enabled(std::optional<std::string_view> value);

// Starts the run on a thread of its own, counted by `workers`, and returns
// at once. It never runs on the calling (start-up) thread: without a thread
// it is skipped. Its session's parent is `session`'s, taken now.
void start_memory_auto_thread(WorkerOwner* workers, CurrentSession& session);

} // namespace kelo

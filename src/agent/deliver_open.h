// Opening the result of a completed deliverable job with the desktop.
#pragma once

#include <string_view>

#include "common/json.h"
#include "platform/desktop.h"

namespace kelo {

// Opens the reply's `dir` (or, when that is no text, its `artifactPath`) with
// shell_open, as given and as one argument, when the status is exactly
// "completed" and KELO_DISABLE_AUTO_OPEN is not exactly "1". Only an
// existing absolute folder or document is opened: the reply comes
// unauthenticated from whatever listens on the engine's port, so it must not
// get to choose a program or launcher to run. The outcome is not reported;
// an opener still running at `open`'s limit is stopped.
void auto_open_artifact(const Json& reply, std::string_view status, const OpenOptions& open = {});

} // namespace kelo

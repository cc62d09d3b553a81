// The policy review of one command: the exec policy's rules first, and only
// where they ask, the guardian model on a worker under one overall time
// limit. It always answers with a `kelo.policy_review.v1` record whose
// `decision` is "approve", "ask_user" or "deny", and never fails.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/cancel_token.h"

namespace kelo {

// Trimmed; from 221 characters on, the first 220 and "...".
std::string clip_context(std::string_view context);

// Reviews `command` for the caller named by `context` ("run_shell", "external
// MCP tool call"). Blocks for at most KELO_GUARDIAN_TIMEOUT_MS (25000 ms)
// when the guardian is asked, and no longer than until `cancel` (the calling
// turn's token) is raised; either way the answer is the time-out form and
// the guardian's late answer is dropped.
Json review_command(std::string_view command, std::string_view context, const CancelToken* cancel = nullptr);

} // namespace kelo

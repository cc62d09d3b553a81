// How a command Kelo runs for the agent is started: confined (bubblewrap,
// platform/confinement) when it runs without a card, with full access when
// the user allowed it on a card or by an approved prefix.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/process_spawn.h"
#include "runtime_kernel/sandbox.h"

namespace kelo {

enum class CommandAccess { Confined, Full };

// Why a command cannot run confined in `folder` now (bubblewrap missing or
// failing here, the folder in a secret location); none when it can.
std::optional<std::string> confinement_refusal(const std::string& folder);

// The mode a command in `folder` runs in: full-access for Full and where
// it cannot run confined (it runs then only once the user allowed it);
// confined, read-only when the folder is the home folder or above it, else
// workspace-write.
SandboxMode command_sandbox_mode(const std::string& folder, CommandAccess access);

// What to start for `argv` in `folder`: the program itself with
// command_environment (Full), or bwrap around it with
// confined_environment (Confined). The program is looked up on the PATH
// the command gets before bwrap starts, so a missing one fails as it would
// unconfined. The error: the program's lookup, or why it cannot run
// confined.
Result<SpawnOptions> command_spawn(std::vector<std::string> argv, const std::string& folder, CommandAccess access);

} // namespace kelo

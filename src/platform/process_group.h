// Stopping what process groups still hold, also after their leader is gone:
// the MCP servers a killed Kelo process left, with the helpers they started.
// Members are found through /proc, each is held by a pidfd before it is
// checked, and only the held process is signalled, so a pid that passes to
// another program meanwhile is never hit.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <sys/types.h>

#include "platform/process_start.h"

namespace kelo {

// Whether a member may be signalled: called with what /proc tells of it,
// while it is held (and never for a zombie).
using GroupMemberCheck = std::function<bool(pid_t pid, const ProcessStart& start)>;

struct GroupToStop {
    pid_t group = 0;
    GroupMemberCheck belongs{};
};

struct GroupStopWaits {
    // How long the members asked to end (SIGTERM) have before the ones still
    // running are killed (SIGKILL).
    std::chrono::milliseconds term_grace{2000};
};

// The processes now in process group `group`, zombies included, in /proc's order.
std::vector<pid_t> process_group_members(pid_t group);

// Asks every member that belongs to end, waits for them up to the grace,
// then kills every member that belongs and still runs, one that joined a
// group meanwhile included. This process is never signalled, nor a group id
// of 0 or below. Returns how many members were asked to end.
size_t stop_process_groups(const std::vector<GroupToStop>& groups, const GroupStopWaits& waits = {});

} // namespace kelo

// A process group whose leader has ended and been reaped, as an MCP server
// of a killed Kelo leaves it when it ends with its input: what it started
// lives on in the group, out of reach of a signal to the leader's pid.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/process_spawn.h"
#include "support/temp_folder.h"

namespace kelo::testing {

struct OrphanedMember {
    // Applied to the leader's environment (the test's own).
    std::vector<EnvironmentChange> environment{};
    // SIGTERM is ignored (by its children too): only SIGKILL ends it.
    bool ignores_terminate = false;
};

class OrphanedGroup {
public:
    // Starts the members from a shell leading a group of its own, which ends
    // at once; returns when every member has set up its handling of SIGTERM
    // (a failure of the test when one has not within `limit`).
    explicit OrphanedGroup(const std::vector<OrphanedMember>& members,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Kills the members still running.
    ~OrphanedGroup();
    OrphanedGroup(const OrphanedGroup&) = delete;
    OrphanedGroup& operator=(const OrphanedGroup&) = delete;

    // The leader's pid, which names the group.
    pid_t group() const { return m_group; }
    // The leader's start, in clock ticks after boot.
    uint64_t leader_start() const { return m_leader_start; }
    pid_t member(size_t index) const { return m_members.at(index); }
    // True once the member has handled a SIGTERM (it then ends).
    bool was_asked_to_end(size_t index) const;

private:
    TempFolder m_folder{"orphaned-group"};
    pid_t m_group = 0;
    uint64_t m_leader_start = 0;
    std::vector<pid_t> m_members;
};

} // namespace kelo::testing

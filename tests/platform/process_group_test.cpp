/*
 * Checks how the processes of a group are found and how leftover groups are stopped. Stopping runs
 * in steps: find the members, ask the caller's check about each, request the end of those it
 * accepts, and kill what is still there after the grace. Orphaned groups, whose leader is gone,
 * stand for what a killed owner leaves behind, and they record which members were asked to end.
 */
#include "platform/process_group.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/orphaned_group.h"
#include "support/process_watch.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::OrphanedGroup;

bool contains(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

TEST(ProcessGroup, MembersAreFoundByTheirGroupAlsoOnceTheLeaderIsGone) {
    const OrphanedGroup orphaned(std::vector<testing::OrphanedMember>(2));
    const std::vector<pid_t> members = process_group_members(orphaned.group());
    EXPECT_TRUE(contains(members, orphaned.member(0)));
    EXPECT_TRUE(contains(members, orphaned.member(1)));
    // A group keeps its leader's pid as its id after the leader has gone, so the id itself must
    // not be listed as a member.
    EXPECT_FALSE(contains(members, orphaned.group()));
    EXPECT_FALSE(contains(members, ::getpid()));

    std::unique_ptr<ChildProcess> leader = must(ChildProcess::spawn({.spawn = {.argv = {"sleep", "30"}}}));
    // A spawned child leads a group of its own, so its pid serves as the group id too.
    EXPECT_EQ(process_group_members(leader->pid()), std::vector<pid_t>{leader->pid()});
    EXPECT_TRUE(process_group_members(0).empty());
}

// What a killed owner leaves: a member asked to end ends, and one the check
// refuses is never signalled. The grace is long, as the wait ends when the
// members have.
TEST(ProcessGroup, AsksTheMembersThatBelongToEndAndNoOther) {
    const OrphanedGroup orphaned(std::vector<testing::OrphanedMember>(2));
    const pid_t refused = orphaned.member(1);
    std::vector<pid_t> checked;
    // The check also gets each process's start. No member may have started before the leader did,
    // which tells this group from an older process.
    const GroupToStop group{.group = orphaned.group(), .belongs = [&](pid_t pid, const ProcessStart& start) {
                                EXPECT_EQ(start.group, orphaned.group());
                                EXPECT_GE(start.ticks, orphaned.leader_start());
                                EXPECT_FALSE(start.ended);
                                checked.push_back(pid);
                                return pid != refused;
                            }};
    EXPECT_GE(stop_process_groups({group}, {.term_grace = 60s}), 1u);
    EXPECT_TRUE(contains(checked, orphaned.member(0)));
    EXPECT_TRUE(contains(checked, refused));

    EXPECT_TRUE(testing::becomes_gone(orphaned.member(0), 10s));
    EXPECT_TRUE(orphaned.was_asked_to_end(0));
    EXPECT_FALSE(testing::is_gone(refused));
    EXPECT_FALSE(orphaned.was_asked_to_end(1));
}

TEST(ProcessGroup, AMemberThatIgnoresTheRequestIsKilledAfterTheGrace) {
    // This member does not react to the request, so only the kill after the 100 ms grace can end
    // it.
    const OrphanedGroup orphaned(std::vector<testing::OrphanedMember>{{.ignores_terminate = true}});
    const auto any = [](pid_t, const ProcessStart&) { return true; };
    EXPECT_GE(stop_process_groups({{.group = orphaned.group(), .belongs = any}}, {.term_grace = 100ms}), 1u);
    EXPECT_TRUE(testing::becomes_gone(orphaned.member(0), 10s));
}

TEST(ProcessGroup, NoGroupIdBelowOneIsLookedAt) {
    // Kernel threads are in group 0.
    size_t checks = 0;
    const auto any = [&](pid_t, const ProcessStart&) {
        ++checks;
        return true;
    };
    // To kill(), 0 means the caller's own group and -1 every process it may signal, so these ids
    // must be dropped before any member is checked.
    EXPECT_EQ(stop_process_groups({{.group = 0, .belongs = any}, {.group = -1, .belongs = any}}), 0u);
    EXPECT_EQ(checks, 0u);
    EXPECT_EQ(stop_process_groups({}), 0u);
}

} // namespace
} // namespace kelo

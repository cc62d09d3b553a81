#include "support/orphaned_group.h"

#include <signal.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/process_group.h"
#include "platform/process_run.h"
#include "platform/process_spawn.h"
#include "platform/process_start.h"

namespace kelo::testing {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// The member's shell: its SIGTERM handling first, then the mark that it is
// set up, then a wait that a trapped signal cuts short.
std::string member_script(const std::string& folder, size_t index, bool ignores_terminate) {
    const std::string asked = quoted(folder + "/asked-" + std::to_string(index));
    const std::string ready = quoted(folder + "/ready-" + std::to_string(index));
    const std::string trap = ignores_terminate ? "trap '' TERM" : "trap \": > " + asked + "; exit 0\" TERM";
    return trap + "\n: > " + ready + "\nwhile :; do sleep 1 & wait $!; done\n";
}

} // namespace

OrphanedGroup::OrphanedGroup(const std::vector<OrphanedMember>& members, std::chrono::milliseconds limit) {
    // The leader prints its pid and start, then each member's pid, and ends.
    std::string script = "echo $$ $(cut -d' ' -f22 /proc/$$/stat)\n";
    for (size_t index = 0; index < members.size(); ++index) {
        std::string command = "env";
        for (const EnvironmentChange& change : members[index].environment) {
            command += change.value ? " " + quoted(change.name + "=" + *change.value) : " -u " + quoted(change.name);
        }
        command += " sh -c " + quoted(member_script(m_folder.path(), index, members[index].ignores_terminate));
        script += command + " </dev/null >/dev/null 2>&1 &\necho $!\n";
    }
    const Result<ProcessResult> run =
        run_process({.spawn = {.argv = {"sh", "-c", script}}, .time_limit = std::chrono::seconds(20)});
    if (!run || !run->success()) {
        ADD_FAILURE() << "the group's leader failed: " << (run ? run->standard_error : run.error().text);
        return;
    }
    std::istringstream printed(run->standard_output);
    printed >> m_group >> m_leader_start;
    for (pid_t pid = 0; printed >> pid;) m_members.push_back(pid);
    EXPECT_EQ(m_members.size(), members.size()) << run->standard_output;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (size_t index = 0; index < m_members.size(); ++index) {
        const std::string ready = m_folder.at("ready-" + std::to_string(index));
        while (!path_exists(ready) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(path_exists(ready)) << "member " << index << " never set up";
    }
}

OrphanedGroup::~OrphanedGroup() {
    if (m_group <= 0) return;
    // Its members keep the id from passing to another group while any lives.
    for (pid_t pid : process_group_members(m_group)) {
        const std::optional<ProcessStart> start = process_start(pid);
        if (start && start->ticks >= m_leader_start) {
            ::kill(-m_group, SIGKILL);
            return;
        }
    }
}

bool OrphanedGroup::was_asked_to_end(size_t index) const {
    return path_exists(m_folder.at("asked-" + std::to_string(index)));
}

} // namespace kelo::testing

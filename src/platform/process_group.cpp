#include "platform/process_group.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage (fixed in 2.37).
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

// Every process in /proc with what its stat line tells.
template <typename Visit>
void each_process(Visit visit) {
    DIR* folder = ::opendir("/proc");
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::optional<pid_t> pid = parse_pid(entry->d_name);
        if (!pid) continue;
        if (const std::optional<ProcessStart> start = process_start(*pid)) visit(*pid, *start);
    }
    ::closedir(folder);
}

// One process held by its pidfd: signals reach it or nobody, whatever
// process has its pid by then.
class HeldProcess {
public:
    static std::optional<HeldProcess> hold(pid_t pid) {
        const int fd = ::pidfd_open(pid, 0);
        if (fd < 0) return std::nullopt;
        return HeldProcess(fd);
    }
    ~HeldProcess() {
        if (m_fd >= 0) ::close(m_fd);
    }
    HeldProcess(HeldProcess&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    HeldProcess& operator=(HeldProcess&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    int fd() const { return m_fd; }
    // A pidfd turns readable once its process has ended.
    bool running() const {
        pollfd watched{m_fd, POLLIN, 0};
        while (true) {
            const int ready = ::poll(&watched, 1, 0);
            if (ready >= 0) return ready == 0;
            if (errno != EINTR) return false;
        }
    }
    bool signal(int signal_number) const { return ::pidfd_send_signal(m_fd, signal_number, nullptr, 0) == 0; }

private:
    explicit HeldProcess(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// The members of `groups` that belong, each held from before it was checked.
std::vector<HeldProcess> hold_members(const std::vector<GroupToStop>& groups) {
    std::vector<std::pair<pid_t, const GroupToStop*>> found;
    const pid_t self = ::getpid();
    each_process([&](pid_t pid, const ProcessStart& start) {
        if (pid == self || start.ended) return;
        for (const GroupToStop& group : groups) {
            if (group.group > 0 && start.group == group.group) found.emplace_back(pid, &group);
        }
    });
    std::vector<HeldProcess> held;
    for (const auto& [pid, group] : found) {
        std::optional<HeldProcess> process = HeldProcess::hold(pid);
        if (!process) continue;
        // Read again now that it is held: the pid may name a later process.
        const std::optional<ProcessStart> start = process_start(pid);
        if (!start || start->ended || start->group != group->group) continue;
        if (!group->belongs || !group->belongs(pid, *start)) continue;
        // Still running after the checks, so what they read was of the held process.
        if (!process->running()) continue;
        held.push_back(std::move(*process));
    }
    return held;
}

// Waits until every one has ended or the limit passes.
void wait_until_ended(const std::vector<HeldProcess>& processes, std::chrono::milliseconds limit) {
    std::vector<pollfd> running;
    for (const HeldProcess& process : processes) running.push_back({process.fd(), POLLIN, 0});
    const Clock::time_point deadline = Clock::now() + limit;
    while (!running.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        const int ready = ::poll(running.data(), running.size(),
                                 static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) return;
        std::erase_if(running, [](const pollfd& watched) { return watched.revents != 0; });
    }
}

} // namespace

std::vector<pid_t> process_group_members(pid_t group) {
    std::vector<pid_t> members;
    if (group <= 0) return members;
    each_process([&](pid_t pid, const ProcessStart& start) {
        if (start.group == group) members.push_back(pid);
    });
    return members;
}

size_t stop_process_groups(const std::vector<GroupToStop>& groups, const GroupStopWaits& waits) {
    if (groups.empty()) return 0;
    const std::vector<HeldProcess> asked = hold_members(groups);
    size_t signalled = 0;
    for (const HeldProcess& process : asked) signalled += process.signal(SIGTERM) ? 1 : 0;
    if (asked.empty()) return 0;
    wait_until_ended(asked, waits.term_grace);
    // Checked anew: a member may have started another meanwhile.
    for (const HeldProcess& process : hold_members(groups)) (void)process.signal(SIGKILL);
    return signalled;
}

} // namespace kelo

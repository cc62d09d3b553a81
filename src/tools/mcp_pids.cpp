#include "tools/mcp_pids.h"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/process_by_pid.h"
#include "platform/process_group.h"
#include "platform/process_start.h"

namespace kelo {

namespace {

struct Recorded {
    pid_t pid = 0;
    uint64_t start = 0;
};

struct PidLine {
    Recorded server;
    // None on a line of the older form.
    std::optional<Recorded> owner;
};

std::optional<PidLine> parse_line(std::string_view line) {
    const std::vector<std::string_view> fields = split_white_space(line);
    if (fields.size() == 1) {
        const std::optional<pid_t> pid = parse_pid(fields[0]);
        if (!pid) return std::nullopt;
        return PidLine{.server = {.pid = *pid}};
    }
    if (fields.size() != 4) return std::nullopt;
    const std::optional<pid_t> server = parse_pid(fields[0]);
    const std::optional<uint64_t> server_start = parse_decimal(fields[1]);
    const std::optional<pid_t> owner = parse_pid(fields[2]);
    const std::optional<uint64_t> owner_start = parse_decimal(fields[3]);
    if (!server || !server_start || !owner || !owner_start) return std::nullopt;
    return PidLine{.server = {*server, *server_start}, .owner = Recorded{*owner, *owner_start}};
}

std::string line_of(const Recorded& server, const Recorded& owner) {
    return std::to_string(server.pid) + " " + std::to_string(server.start) + " " + std::to_string(owner.pid) + " " +
           std::to_string(owner.start);
}

Recorded own_process() { return {.pid = ::getpid(), .start = own_process_start_ticks()}; }

// The very process recorded, and still running.
bool still_running(const Recorded& process) {
    const std::optional<ProcessStart> now = process_start(process.pid);
    return now && !now->ended && now->ticks == process.start;
}

bool is_own(const PidLine& line) {
    const Recorded self = own_process();
    return line.owner && line.owner->pid == self.pid && line.owner->start == self.start;
}

// A member of a recorded server's group that we may stop: nothing in the
// group is older than its server (a line of the older form has no start),
// the server itself is the very process recorded, and each carries the
// servers' marker.
bool is_servers_member(const Recorded& server, pid_t pid, const ProcessStart& start) {
    if (start.ticks < server.start) return false;
    if (pid == server.pid && server.start != 0 && start.ticks != server.start) return false;
    const std::string marker = std::string(k_mcp_server_marker_name) + "=" + std::string(k_mcp_server_marker_value);
    return process_environment_contains(pid, marker);
}

// The server's whole process group: the helpers a server started (npx
// wrappers, browsers) outlive a server that ended with its input when its
// Kelo was killed.
std::optional<GroupToStop> group_of(const PidLine& line) {
    const Recorded server = line.server;
    // A leader with another start holds a pid handed on since, so the group
    // recorded has ended. An older line cannot tell.
    if (line.owner) {
        const std::optional<ProcessStart> leader = process_start(server.pid);
        if (leader && leader->ticks != server.start) return std::nullopt;
    }
    return GroupToStop{.group = server.pid, .belongs = [server](pid_t pid, const ProcessStart& start) {
                           return is_servers_member(server, pid, start);
                       }};
}

// Keeps the readable lines `keep` says yes to, under the file's lock: the
// file is rewritten when any line goes, and removed when none is left.
template <typename Keep>
void rewrite_pids_file(Keep keep) {
    const std::string path = mcp_pids_path();
    // No file, nothing to do: no lock file is made for it either.
    if (!path_exists(path)) return;
    const Result<FileLock> lock = FileLock::acquire(path);
    if (!lock) return;
    const Result<std::string> content = read_file(path, {.max_bytes = k_data_file_byte_limit});
    if (!content) return;
    std::string kept;
    bool dropped = false;
    for (const std::string& line : split(*content, '\n')) {
        if (line.empty()) continue;
        const std::optional<PidLine> parsed = parse_line(line);
        if (parsed && keep(*parsed)) {
            kept.append(line).push_back('\n');
        } else {
            dropped = true;
        }
    }
    if (kept.empty()) {
        ::unlink(path.c_str());
        return;
    }
    if (dropped) (void)write_file_atomic(path, kept);
}

} // namespace

std::string mcp_pids_path() { return data_file("mcp.pids"); }

void record_mcp_server(pid_t server) {
    const Recorded recorded{.pid = server, .start = process_start(server).value_or(ProcessStart{}).ticks};
    (void)create_folder(data_dir());
    const std::string path = mcp_pids_path();
    // Without the lock (another process holding it far too long) the line is
    // still appended: at worst a rewrite under way loses it.
    const Result<FileLock> lock = FileLock::acquire(path);
    (void)lock;
    (void)append_line(path, line_of(recorded, own_process()));
}

void reap_stale_mcp_servers(const GroupStopWaits& waits) {
    std::vector<GroupToStop> groups;
    rewrite_pids_file([&](const PidLine& line) {
        if (line.owner && still_running(*line.owner)) return true;
        if (std::optional<GroupToStop> group = group_of(line)) groups.push_back(std::move(*group));
        return false;
    });
    // Outside the file's lock: the grace would hold up other processes' starts.
    (void)stop_process_groups(groups, waits);
}

void forget_own_mcp_servers() {
    rewrite_pids_file([](const PidLine& line) { return !is_own(line); });
}

} // namespace kelo

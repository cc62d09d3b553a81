/*
 * Finds the processes listening on a TCP port by joining two views under a proc folder: the socket
 * tables give the inodes of listening sockets, and the links in each process's fd folder show who
 * holds them. Tables, folders and links that cannot be read are skipped, so an empty answer does
 * not prove the port is free. The proc root is a parameter throughout, and process_environment_has
 * reads a process's variables below the same root.
 */
#include "platform/port_listeners.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/files.h"
#include "common/text.h"

namespace kelo {

namespace {

// The st column of the socket tables.
constexpr unsigned k_state_listen = 0x0A;

// Succeeds only when the whole text is one number that fits the type: "12a", "" and an overflowing
// value all fail. Base 16 expects bare digits, without "0x".
template <typename Number>
bool parse_number(std::string_view text, Number& out, int base) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc() && end == text.data() + text.size();
}

// Runs of blanks count as one separator, so padding does not shift the column indexes. The views
// point into the line, which must outlive them.
std::vector<std::string_view> columns(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        start = line.find_first_not_of(" \t", start);
        if (start == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end;
    }
    return out;
}

// "socket:[12345]" → 12345.
bool socket_inode(const std::string& link, uint64_t& inode) {
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']')) return false;
    return parse_number(std::string_view(link).substr(prefix.size(), link.size() - prefix.size() - 1), inode, 10);
}

bool holds_any(const std::filesystem::path& fd_folder, const std::set<uint64_t>& inodes) {
    std::error_code error;
    std::filesystem::directory_iterator entries(fd_folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        // Kept apart from the iterator's error: a descriptor closed during the walk skips one
        // entry instead of ending the search.
        std::error_code link_error;
        const std::filesystem::path target = std::filesystem::read_symlink(entries->path(), link_error);
        uint64_t inode = 0;
        if (!link_error && socket_inode(target.string(), inode) && inodes.contains(inode)) return true;
    }
    return false;
}

} // namespace

std::vector<uint64_t> listening_inodes(std::string_view table, uint16_t port) {
    std::vector<uint64_t> inodes;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    for (const std::string& line : split(table, '\n')) {
        const std::vector<std::string_view> fields = columns(line);
        if (fields.size() < 10) continue;
        const std::string_view local = fields[1];
        const size_t colon = local.rfind(':');
        unsigned local_port = 0;
        unsigned state = 0;
        uint64_t inode = 0;
        // "0100007F:1F90" yields port 0x1F90 = 8080. The table's heading line drops out here,
        // since its "local_address" has no colon.
        if (colon == std::string_view::npos || !parse_number(local.substr(colon + 1), local_port, 16)) continue;
        if (!parse_number(fields[3], state, 16) || !parse_number(fields[9], inode, 10)) continue;
        if (local_port == port && state == k_state_listen && inode != 0) inodes.push_back(inode);
    }
    return inodes;
}

std::vector<pid_t> port_listeners(const std::string& proc_root, uint16_t port) {
    std::set<uint64_t> inodes;
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        Result<std::string> text = read_file(join_path(proc_root, table));
        // One missing table, such as tcp6 on a system without IPv6, must not hide the listeners in
        // the other.
        if (!text) continue;
        for (uint64_t inode : listening_inodes(text.value(), port)) inodes.insert(inode);
    }
    std::vector<pid_t> pids;
    if (inodes.empty()) return pids;
    std::error_code error;
    std::filesystem::directory_iterator entries(proc_root, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        pid_t pid = 0;
        // Process folders have purely numeric names; "self" and "net" fail to parse, so no process
        // is listed twice through an alias.
        if (!parse_number(entries->path().filename().string(), pid, 10) || pid <= 0) continue;
        if (holds_any(entries->path() / "fd", inodes)) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool process_environment_has(const std::string& proc_root, pid_t pid, std::string_view name) {
    Result<std::string> environment = read_file(join_path(proc_root, std::to_string(pid) + "/environ"));
    if (!environment) return false;
    // With the "=" included, asking for PATH does not match an entry like "PATHEXT=x". A variable
    // set to an empty value still counts as present.
    const std::string prefix = std::string(name) + "=";
    for (const std::string& entry : split(environment.value(), '\0')) {
        if (entry.starts_with(prefix)) return true;
    }
    return false;
}

} // namespace kelo

// Which processes listen on a TCP port, read from /proc: the socket tables
// name the listening sockets' inodes, and each process's fd links name the
// sockets it holds. The /proc root is a parameter so tests can pass a tree
// of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kelo {

// The inodes of the sockets in LISTEN state on `port`, from the text of a
// /proc/net/tcp or /proc/net/tcp6 table.
std::vector<uint64_t> listening_inodes(std::string_view table, uint16_t port);

// The processes holding a socket that listens on `port` over IPv4 or IPv6, in
// ascending order. Processes whose descriptors we may not read are left out.
std::vector<pid_t> port_listeners(const std::string& proc_root, uint16_t port);

// Whether the environment the process started with holds `name` (whatever its value).
bool process_environment_has(const std::string& proc_root, pid_t pid, std::string_view name);

} // namespace kelo

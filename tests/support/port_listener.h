// A real process listening on a TCP port, for tests of the port clearing: the
// socket is bound here (so a port in use fails at once) and handed to a child
// `sleep`, whose environment holds the engine marker or not and which may
// ignore SIGTERM. The child is killed and reaped when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace kelo::testing {

enum class EngineMark { marked, unmarked };
enum class OnTerminate { exit, ignore };

struct ListenerOptions {
    std::string address = "127.0.0.1";  // IPv4 or IPv6 text ("::1")
    uint16_t port = 8911;
    EngineMark mark = EngineMark::marked;
    OnTerminate on_terminate = OnTerminate::exit;
};

class PortListener {
public:
    // Throws std::runtime_error when the port cannot be bound or the child not started.
    explicit PortListener(const ListenerOptions& options);
    ~PortListener();
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether a TCP connection to the address and port is accepted now.
    bool answers() const;
    // Reaps the child when it ends within `limit`.
    bool ended_within(std::chrono::milliseconds limit);

private:
    ListenerOptions m_options;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Whether this machine can listen on [::1].
bool ipv6_loopback_available();

// Whether some socket holds the port on any address: nobody could listen on
// it on all IPv4 addresses (nor on all IPv6 ones, where the machine has them).
bool port_taken(uint16_t port);

} // namespace kelo::testing

#include "support/port_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/files.h"

extern char** environ;

namespace kelo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The child holds the socket as this descriptor.
constexpr int k_child_socket = 3;

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
};

Address make_address(const std::string& text, uint16_t port) {
    Address address;
    if (text.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1) throw std::runtime_error("bad address " + text);
        address.length = sizeof(sockaddr_in6);
        address.family = AF_INET6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) != 1) throw std::runtime_error("bad address " + text);
        address.length = sizeof(sockaddr_in);
    }
    return address;
}

// A listening socket above the descriptors a child is given, or -1 with errno.
int listen_on(const Address& address) {
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 || ::listen(fd, 16) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

std::vector<std::string> child_environment(EngineMark mark) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("KELO_ENGINE_RUNTIME_DIR=")) entries.emplace_back(*entry);
    }
    if (mark == EngineMark::marked) entries.emplace_back("KELO_ENGINE_RUNTIME_DIR=/nonexistent/test-engine");
    return entries;
}

} // namespace

PortListener::PortListener(const ListenerOptions& options) : m_options(options) {
    const int socket_fd = listen_on(make_address(options.address, options.port));
    if (socket_fd < 0) {
        throw std::runtime_error("cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
                                 std::strerror(errno));
    }
    // `trap ''` leaves SIGTERM ignored across the exec of sleep.
    const std::string script = options.on_terminate == OnTerminate::ignore ? "trap '' TERM; exec sleep 600"
                                                                           : "exec sleep 600";
    std::vector<std::string> arguments = {"sh", "-c", script};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(options.mark);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, socket_fd, k_child_socket);
    posix_spawn_file_actions_addclosefrom_np(&actions, k_child_socket + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGTERM);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    const int status = ::posix_spawn(&m_pid, "/bin/sh", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(socket_fd);
    if (status != 0) throw std::runtime_error(std::string("cannot start the listener: ") + std::strerror(status));

    // Ready once sh has run its trap and become sleep.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (read_file("/proc/" + std::to_string(m_pid) + "/comm").value_or("") != "sleep\n") {
        if (Clock::now() >= deadline) throw std::runtime_error("the listener did not become ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

PortListener::~PortListener() {
    if (m_reaped) return;
    ::kill(m_pid, SIGKILL);
    int raw = 0;
    while (::waitpid(m_pid, &raw, 0) < 0 && errno == EINTR) {
    }
}

bool PortListener::answers() const {
    const Address address = make_address(m_options.address, m_options.port);
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd watched{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&watched, 1, 2000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                    error == 0;
    }
    ::close(fd);
    return connected;
}

bool PortListener::ended_within(std::chrono::milliseconds limit) {
    if (m_reaped) return true;
    const auto deadline = Clock::now() + limit;
    while (true) {
        int raw = 0;
        const pid_t reaped = ::waitpid(m_pid, &raw, WNOHANG);
        if (reaped == m_pid || (reaped < 0 && errno == ECHILD)) {
            m_reaped = true;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ipv6_loopback_available() {
    const int fd = listen_on(make_address("::1", 0));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool port_taken(uint16_t port) {
    std::vector<std::string> addresses = {"0.0.0.0"};
    if (ipv6_loopback_available()) addresses.emplace_back("::");
    for (const std::string& address : addresses) {
        const int fd = listen_on(make_address(address, port));
        if (fd < 0) return true;
        ::close(fd);
    }
    return false;
}

} // namespace kelo::testing

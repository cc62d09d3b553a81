#include "support/engine_port_turn.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

namespace kelo::testing {
namespace {

constexpr std::string_view k_turn_name = "kelo-tests-engine-port-8911";
constexpr std::chrono::milliseconds k_poll{50};

// Binds the abstract name; -1 while another process holds it.
int take_turn() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: the abstract namespace.
    std::memcpy(address.sun_path + 1, k_turn_name.data(), k_turn_name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + k_turn_name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    ::close(fd);
    return -1;
}

} // namespace

void EnginePortTurn::SetUp() {
    const auto deadline = std::chrono::steady_clock::now() + m_limit;
    while ((m_fd = take_turn()) < 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            FAIL() << "another test run held the engine port's turn for " << m_limit.count() << " ms";
        }
        std::this_thread::sleep_for(k_poll);
    }
}

void EnginePortTurn::TearDown() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

::testing::Environment* wait_for_the_engine_port_turn() {
    // Once per program, however many of its files ask: a second holder in
    // the same process would wait for itself.
    static ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new EnginePortTurn());
    return environment;
}

} // namespace kelo::testing

// The pipes between Kelo and its children and the waits on them, shared by
// the ways of running a child (process_run, child_process, detached_process).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

#include "common/result.h"

namespace kelo {

// How much one read(2) of a child's output takes.
inline constexpr size_t k_read_chunk = 64 * 1024;

// A descriptor that is closed with the object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Keeps our descriptors off 0-2, so wiring a child's standard streams can
// never overwrite one of them.
Result<Fd> above_standard_streams(Fd fd);

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends close-on-exec and above the standard streams.
Result<Pipe> make_pipe();

void set_nonblocking(int fd);

// A write to a pipe whose reader is gone raises SIGPIPE, which would end
// this whole program; this blocks it for the call and swallows the one it
// caused. Answers as write(2).
ssize_t write_without_sigpipe(int fd, const char* data, size_t size);

// What is left until `moment`, never below zero.
std::chrono::milliseconds until(std::chrono::steady_clock::time_point moment);

// A poll(2) timeout; long limits are waited for in steps.
int poll_timeout(std::optional<std::chrono::milliseconds> limit);

} // namespace kelo

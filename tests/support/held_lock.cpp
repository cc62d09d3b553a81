/*
 * Forks a child that takes the lock and then sleeps until it is killed. The child sends one byte
 * through a pipe after flock succeeds, and the constructor waits for that byte, so it returns only
 * with the lock held. Killing the child closes its descriptor, which makes the kernel drop the
 * lock.
 */
#include "support/held_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "common/file_lock.h"
#include "common/files.h"

namespace kelo::testing {

HeldLock::HeldLock(const std::string& data_path) {
    const std::string path = lock_file_path(data_path);
    if (!create_directories(parent_path(path)))
        throw std::runtime_error("held lock: cannot make the folder of " + path);
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("held lock: no pipe");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("held lock: cannot fork");
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and _exit.
        ::close(ready[0]);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        const char held = 'h';
        (void)::write(ready[1], &held, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    // A child that exits without the lock closes the last write end, so this read returns 0
    // instead of blocking; the parent must have closed its own write end by now.
    const ssize_t got = ::read(ready[0], &held, 1);
    ::close(ready[0]);
    if (got != 1) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("held lock: the holder could not lock " + path);
    }
}

HeldLock::~HeldLock() { release(); }

void HeldLock::release() {
    if (m_pid < 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // Resetting the pid keeps a second call from signalling an id that may since belong to another
    // process.
    m_pid = -1;
}

} // namespace kelo::testing

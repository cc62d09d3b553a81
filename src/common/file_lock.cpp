#include "common/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "common/regular_file.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

// The first retries come quickly (a holder's write takes a few
// milliseconds); later ones back off so many waiters do not spin.
constexpr std::chrono::milliseconds k_first_pause{1};
constexpr std::chrono::milliseconds k_longest_pause{20};

} // namespace

std::string lock_file_path(std::string_view data_path) {
    std::string path(data_path);
    path.append(".lock");
    return path;
}

Result<FileLock> FileLock::acquire(const std::string& data_path, const FileLockOptions& options) {
    const std::string path = lock_file_path(data_path);
    // Close-on-exec (as open_regular_file opens): a child that inherited the
    // descriptor would hold the lock after us. A FIFO or device in its place
    // is refused, not opened.
    Result<RegularFile> file = open_regular_file(path, O_RDWR | O_CREAT, 0600);
    if (!file) return make_error("lock: " + path + ": " + file.error().text);
    const int fd = file->fd();
    FileHold descriptor(file->release());
    if (Result<void> locked = lock_descriptor(fd, path, options.wait); !locked) return locked.error();
    return FileLock(std::move(descriptor));
}

Result<void> lock_descriptor(int fd, const std::string& path, std::chrono::milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    std::chrono::milliseconds pause = k_first_pause;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return make_error("lock: " + path + ": " + std::strerror(errno));
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return make_error("lock: " + path + ": still held by another writer after " +
                              std::to_string(wait.count()) + " ms");
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, k_longest_pause);
    }
    return Result<void>::success();
}

} // namespace kelo

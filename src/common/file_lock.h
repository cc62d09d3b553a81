// A lock that several Kelo processes (and threads: each lock opens its own
// descriptor) take around a read-modify-write of a shared data file.
//
// It is flock(2) on "<data file>.lock" beside the file, not on the data file
// itself: that is replaced by a rename, so a lock on it would hold the old
// inode. flock is advisory and goes with its holder, so a writer killed
// mid-change leaves nothing locked.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "common/descriptor_lock.h"
#include "common/files.h"
#include "common/result.h"

namespace kelo {

struct FileLockOptions {
    // How long to wait for another holder; at the limit the lock fails.
    std::chrono::milliseconds wait = k_file_lock_wait;
};

// "<data path>.lock".
std::string lock_file_path(std::string_view data_path);

class [[nodiscard]] FileLock {
public:
    // Locks the lock file of `data_path`, creating it (0600) when missing;
    // its folder must exist.
    static Result<FileLock> acquire(const std::string& data_path, const FileLockOptions& options = {});

private:
    explicit FileLock(FileHold descriptor) : m_descriptor(std::move(descriptor)) {}
    // Closing it releases the lock.
    FileHold m_descriptor;
};

} // namespace kelo

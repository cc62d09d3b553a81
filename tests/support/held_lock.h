// Another process holding a data file's cross-process lock (the flock on
// "<file>.lock" that Kelo's writers take) until the object goes: the way to
// make a writer wait out its lock limit.
#pragma once

#include <string>

#include <sys/types.h>

namespace kelo::testing {

class HeldLock {
public:
    // Returns once the holder has the lock; the lock file's folder is made.
    // Throws std::runtime_error when no holder can be started.
    explicit HeldLock(const std::string& data_path);
    ~HeldLock();
    // Lets go now (the holder ends); the destructor then has nothing to do.
    void release();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    pid_t m_pid = -1;
};

} // namespace kelo::testing

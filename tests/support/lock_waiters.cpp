/*
 * Counts the entries in the kernel's lock table that show one process waiting for a file's flock,
 * and polls that count until it equals a wanted number. Files are matched by device and inode, so
 * a path that does not exist yet counts as 0.
 */
#include "support/lock_waiters.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelo::testing {

int blocked_lock_requests(const std::string& path, pid_t pid) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    // The kernel names the file "major:minor:inode", the numbers of the device in hex.
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    int blocked = 0;
    // "1: -> FLOCK  ADVISORY  WRITE <pid> <file> 0 EOF" for a request waiting behind the holder.
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, arrow, kind, mode, access, owner, name;
        // A held lock has its kind in the second column, where a waiting request has the arrow, so
        // holders drop out here.
        if (!(words >> number >> arrow) || arrow != "->") continue;
        if (!(words >> kind >> mode >> access >> owner >> name)) continue;
        if (kind == "FLOCK" && owner == std::to_string(pid) && name == file) ++blocked;
    }
    return blocked;
}

bool lock_requests_become(const std::string& path, pid_t pid, int count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The count must match exactly: one that passes the wanted number between two polls is missed.
    while (blocked_lock_requests(path, pid) != count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kelo::testing

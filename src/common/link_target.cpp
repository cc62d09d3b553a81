/*
 * Follows symbolic links by hand, one lstat and one readlink a hop, until a path is no link or
 * names nothing, and answers that path.
 */
#include "common/link_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/files.h"

namespace kelo {

namespace {

Result<std::string> read_link(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return system_error(errno);
    // readlink cuts a long target short without an error, so a buffer filled to the last byte
    // counts as too long.
    if (static_cast<size_t>(length) >= target.size()) return system_error(ENAMETOOLONG);
    target.resize(static_cast<size_t>(length));
    return target;
}

} // namespace

Result<std::string> final_link_target(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < k_link_hops; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return system_error(errno);
        }
        if (!S_ISLNK(info.st_mode)) return current;
        Result<std::string> target = read_link(current);
        if (!target) return target.error();
        if (target->starts_with('/')) {
            current = std::move(*target);
        } else {
            // A relative target counts from the link's own folder, not from the process's working
            // directory.
            const std::string folder = parent_path(current);
            current = join_path(folder.empty() ? "." : folder, *target);
        }
    }
    return system_error(ELOOP);
}

} // namespace kelo

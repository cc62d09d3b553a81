/*
 * Opens a path only when it names a regular file, and reads it in chunks under a byte limit.
 * open_regular_file checks the type by path and again on the descriptor, then answers a
 * RegularFile, which closes the descriptor unless release() gave it away. read_regular_file only
 * borrows that object and moves its file position.
 */
#include "common/regular_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace kelo {

namespace {

constexpr size_t k_chunk_bytes = 64 * 1024;

} // namespace

Result<void> require_regular(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return Result<void>::success();
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    return make_error(std::string(k_not_regular_file_text));
}

std::string too_large_text(size_t limit) { return "file too large (over " + std::to_string(limit) + " bytes)"; }

// The source is left with -1, so only one of the two objects closes the descriptor.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_info(other.m_info) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_info = other.m_info;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0) ::close(m_fd);
}

int RegularFile::release() { return std::exchange(m_fd, -1); }

Result<RegularFile> open_regular_file(const std::string& path, int flags, mode_t create_mode) {
    // A NUL would cut the path short, and the system would name another file.
    if (path.find('\0') != std::string::npos) return system_error(EINVAL);
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0) {
        if (Result<void> regular = require_regular(before); !regular) return regular.error();
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        return system_error(errno);
    }
    RegularFile file;
    file.m_fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, create_mode);
    if (file.m_fd < 0) return system_error(errno);
    // From here an early return closes the descriptor through the destructor of `file`, after the
    // error has been built from errno.
    if (::fstat(file.m_fd, &file.m_info) != 0) return system_error(errno);
    if (Result<void> regular = require_regular(file.m_info); !regular) return regular.error();
    return file;
}

Result<void> read_regular_file(const RegularFile& file, size_t max_bytes,
                               const std::function<bool(std::string_view)>& on_chunk) {
    // The sign is checked before the cast, which would turn a negative size into a huge one.
    if (file.info().st_size > 0 && static_cast<uint64_t>(file.info().st_size) > max_bytes) {
        return make_error(too_large_text(max_bytes));
    }
    std::string buffer(k_chunk_bytes, '\0');
    size_t total = 0;
    while (true) {
        const ssize_t count = ::read(file.fd(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (count == 0) return Result<void>::success();
        total += static_cast<size_t>(count);
        // Exactly `max_bytes` still pass. The chunk that crosses the limit is not handed on, but
        // earlier ones already were.
        if (total > max_bytes) return make_error(too_large_text(max_bytes));
        if (!on_chunk(std::string_view(buffer.data(), static_cast<size_t>(count)))) return Result<void>::success();
    }
}

} // namespace kelo

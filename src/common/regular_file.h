// Opens what must be a regular file (links followed) without ever blocking:
// a FIFO in its place would wait for a writer (opened to append, it fills up
// and then waits for a reader), a device such as /dev/zero never ends, and
// opening a terminal could make it ours. Reads stop at a cap. Both the
// readers of user paths and those of Kelo's own data files go through here;
// errors are the system's own words (system_error), k_not_regular_file_text
// or too_large_text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "common/result.h"

namespace kelo {

inline constexpr std::string_view k_not_regular_file_text = "not a regular file";

// "file too large (over {limit} bytes)"
std::string too_large_text(size_t limit);

class RegularFile {
public:
    RegularFile() = default;
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int fd() const { return m_fd; }
    // Its fstat, taken once it was open.
    const struct stat& info() const { return m_info; }
    // Hands the descriptor over; the caller closes it.
    int release();

private:
    friend Result<RegularFile> open_regular_file(const std::string& path, int flags, mode_t create_mode);
    int m_fd = -1;
    struct stat m_info {};
};

// Nothing when `info` is a regular file's; else "Is a directory" or
// k_not_regular_file_text.
Result<void> require_regular(const struct stat& info);

// open(2) with `flags` (O_RDONLY, or O_RDWR | O_CREAT | O_APPEND, say) plus
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC, refusing what is not a regular file:
// looked at before opening, since opening a device may already act on it,
// and again on the descriptor, in case something took the file's place in
// between. A missing file is created only when `flags` holds O_CREAT.
Result<RegularFile> open_regular_file(const std::string& path, int flags = O_RDONLY, mode_t create_mode = 0644);

// Reads `file` from where it stands to its end in chunks, or until
// `on_chunk` answers false; more than `max_bytes` fail with too_large_text.
// The size at open only decides early: the bytes counted decide for files
// that grow or report no size (/proc).
Result<void> read_regular_file(const RegularFile& file, size_t max_bytes,
                               const std::function<bool(std::string_view)>& on_chunk);

} // namespace kelo

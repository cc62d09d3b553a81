/*
 * Drains a buffer into a descriptor by repeating the system call until the accepted bytes add up
 * to the buffer's size.
 */
#include "common/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace kelo {

Result<void> write_all(int fd, std::string_view bytes) {
    size_t written = 0;
    // An empty buffer never enters the loop, so it succeeds without touching fd.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            // Bytes accepted by earlier rounds stay written, so a failure can leave a partial copy
            // behind.
            return system_error(errno);
        }
        // If 3 of 10 bytes are accepted, the next round starts at offset 3 and asks for 7.
        written += static_cast<size_t>(count);
    }
    return Result<void>::success();
}

} // namespace kelo

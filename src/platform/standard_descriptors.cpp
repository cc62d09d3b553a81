#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelo {

namespace {

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// /dev/null on `fd`, which is closed; open takes the lowest free number,
// which is `fd` once the lower ones are open.
void open_null_on(int fd) {
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0 || opened == fd) return;
    (void)::dup2(opened, fd);
    ::close(opened);
}

} // namespace

ClosedStandardDescriptors open_closed_standard_descriptors() {
    ClosedStandardDescriptors closed{
        .input = is_closed(STDIN_FILENO), .output = is_closed(STDOUT_FILENO), .error = is_closed(STDERR_FILENO)};
    if (closed.input) open_null_on(STDIN_FILENO);
    if (closed.output) open_null_on(STDOUT_FILENO);
    if (closed.error) open_null_on(STDERR_FILENO);
    return closed;
}

} // namespace kelo

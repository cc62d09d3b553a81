#include "common/file_lock.h"

#include <fcntl.h>

#include "common/regular_file.h"

namespace kelo {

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

} // namespace kelo

#include "support/mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelo::testing {

namespace {

Error system_failure(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

} // namespace

Result<void> own_mount_namespace() {
    static bool taken = false;
    if (taken) return Result<void>::success();
    if (::unshare(CLONE_NEWNS) != 0) return system_failure("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return system_failure("mount --make-rprivate /");
    taken = true;
    return Result<void>::success();
}

} // namespace kelo::testing

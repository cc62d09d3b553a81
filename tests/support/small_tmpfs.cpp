/*
 * Mounts a tmpfs and imitates a full disk by remounting it with limits taken from its current use.
 */
#include "support/small_tmpfs.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/mount_namespace.h"

namespace kelo::testing {

namespace {

constexpr char k_roomy[] = "size=64m,nr_inodes=4096";

Error system_failure(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

} // namespace

Result<std::unique_ptr<SmallTmpfs>> SmallTmpfs::mount_over(const std::string& folder) {
    // Comes before the mount, which would otherwise show outside this process.
    if (Result<void> own = own_mount_namespace(); !own) return own.error();
    if (!create_directories(folder)) return make_error("cannot make " + folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, k_roomy) != 0) return system_failure("mount tmpfs on " + folder);
    return std::unique_ptr<SmallTmpfs>(new SmallTmpfs(folder));
}

// MNT_DETACH lets the unmount succeed while something still has files open there.
SmallTmpfs::~SmallTmpfs() { ::umount2(m_folder.c_str(), MNT_DETACH); }

void SmallTmpfs::remount(const std::string& options) {
    EXPECT_EQ(::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT, options.c_str()), 0)
        << options << ": " << std::strerror(errno);
}

void SmallTmpfs::use_up_inodes() {
    struct statvfs info {};
    ASSERT_EQ(::statvfs(m_folder.c_str(), &info), 0);
    // Total less free is what is in use: 4096 inodes with 4090 free gives a limit of 6.
    remount("nr_inodes=" + std::to_string(info.f_files - info.f_ffree));
}

void SmallTmpfs::use_up_space() {
    struct statvfs info {};
    ASSERT_EQ(::statvfs(m_folder.c_str(), &info), 0);
    // Blocks are counted in units of f_frsize: 4 used blocks of 4096 bytes give size=16384.
    remount("size=" + std::to_string((info.f_blocks - info.f_bfree) * info.f_frsize));
}

void SmallTmpfs::give_back() { remount(k_roomy); }

} // namespace kelo::testing

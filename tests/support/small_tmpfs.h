// A small file system over one folder for one scope: a tmpfs mounted in a
// mount namespace the test process takes for itself (the programs it then
// starts see it too; nothing outside the process does). Its room and its
// inodes can be narrowed to what is used, which makes a full disk or a disk
// without inodes, and widened again, which gives the space back.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"

namespace kelo::testing {

class SmallTmpfs {
public:
    // The error says why none could be had (no privilege for a namespace,
    // or for a mount in it): the caller skips with it. Call it before the
    // test starts any thread: a process with threads cannot leave its
    // mount namespace.
    static Result<std::unique_ptr<SmallTmpfs>> mount_over(const std::string& folder);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // No inode left: no new file or folder can be made.
    void use_up_inodes();
    // No byte left beyond the pages already used.
    void use_up_space();
    // Room and inodes again.
    void give_back();

private:
    explicit SmallTmpfs(std::string folder) : m_folder(std::move(folder)) {}
    void remount(const std::string& options);

    std::string m_folder;
};

} // namespace kelo::testing

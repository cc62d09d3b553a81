/*
 * Makes a folder unwritable for a program started behind launcher(). The constructor changes
 * ownership before the mode, and the destructor undoes them in reverse. Whether the test is root
 * is decided once, so the ownership change and the launcher prefix always agree.
 */
#include "support/read_only_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/files.h"

namespace kelo::testing {

namespace {

constexpr uid_t k_nobody = 65534;

// Hands every file below `root` (and `root`) to `owner`.
void give_tree(const std::string& root, uid_t owner) {
    std::error_code error;
    if (::chown(root.c_str(), owner, owner) != 0) throw std::runtime_error("read-only folder: cannot chown " + root);
    // The walk does not enter linked folders, and lchown changes a link itself, so links below
    // `root` do not carry the change elsewhere. Only a failure on `root` itself throws.
    for (auto entry = std::filesystem::recursive_directory_iterator(root, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        (void)::lchown(entry->path().c_str(), owner, owner);
    }
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(std::string home, std::string folder)
    : m_home(std::move(home)), m_folder(std::move(folder)), m_as_nobody(::geteuid() == 0) {
    if (!create_directories(m_folder)) throw std::runtime_error("read-only folder: cannot make " + m_folder);
    if (m_as_nobody) give_tree(m_home, k_nobody);
    if (::chmod(m_folder.c_str(), 0555) != 0) throw std::runtime_error("read-only folder: cannot chmod " + m_folder);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    ::chmod(m_folder.c_str(), 0755);
    if (m_as_nobody) {
        // An exception leaving a destructor would terminate the test process.
        try {
            give_tree(m_home, 0);
        } catch (const std::runtime_error&) {
        }
    }
}

std::vector<std::string> ReadOnlyFolder::launcher() const {
    if (!m_as_nobody) return {};
    const std::string id = std::to_string(k_nobody);
    return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

} // namespace kelo::testing

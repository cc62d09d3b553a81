/*
 * Gives a test a private folder, with helpers to fill it and to look at the result. The
 * constructor creates the folder through make_temp_dir and the destructor deletes the tree, so the
 * paths handed out as plain strings are good only while the object lives. Helpers that create
 * something throw std::runtime_error when they fail, so a broken fixture is not mistaken for a
 * failure of the code under test.
 */
#include "support/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/files.h"
#include "support/temp_home.h"

namespace kelo::testing {

TempFolder::TempFolder(std::string_view tag) : m_path(make_temp_dir(tag)) {}

TempFolder::~TempFolder() { remove_tree(m_path); }

std::string TempFolder::at(std::string_view relative) const { return join_path(m_path, relative); }

std::string TempFolder::write(std::string_view relative, std::string_view content) const {
    const std::string path = at(relative);
    if (!create_directories(parent_path(path))) throw std::runtime_error("cannot create folder for " + path);
    if (!write_file_atomic(path, content)) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string TempFolder::write_in_place(std::string_view relative, std::string_view content) const {
    const std::string path = at(relative);
    std::ofstream file(path, std::ios::binary);
    file << content;
    // One test covers opening, writing and flushing: a stream that failed to open ignores the
    // output and still reports failure here.
    if (!file.flush()) throw std::runtime_error("cannot write " + path);
    return path;
}

std::vector<std::string> TempFolder::names(std::string_view relative) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(relative.empty() ? m_path : at(relative))) {
        found.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets a test compare against a fixed list.
    std::sort(found.begin(), found.end());
    return found;
}

std::string TempFolder::make_dir(std::string_view relative) const {
    const std::string path = at(relative);
    if (!create_directories(path)) throw std::runtime_error("cannot create folder " + path);
    return path;
}

// The target is neither checked nor resolved, so a dangling link can be made; a relative target
// counts from the link's own folder.
void TempFolder::link(std::string_view relative, const std::string& target) const {
    const std::string path = at(relative);
    if (!create_directories(parent_path(path))) throw std::runtime_error("cannot create folder for " + path);
    if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
}

std::optional<unsigned> permission_bits(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    // Drops the file type bits: a regular file's 0100644 becomes 0644.
    return info.st_mode & 07777;
}

} // namespace kelo::testing

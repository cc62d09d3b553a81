/*
 * Changes environment variables and creates folders for the length of a scope. Both fixtures save
 * the old value with get() before put() changes it, and put it back in the destructor; nullopt
 * stands for a variable that was not set, which differs from an empty one. Fixtures over the same
 * variable must end in the reverse order of their start, or an outer value is lost. The
 * environment belongs to the whole process, so threads running beside the fixture see the change.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/files.h"

namespace kelo::testing {

namespace {

std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    // The value is copied below because a later setenv may invalidate the pointer getenv returned.
    if (!value) return std::nullopt;
    return std::string(value);
}

void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

} // namespace

std::string make_temp_dir(std::string_view tag) {
    // mkdtemp overwrites the six X characters in place, so the same string is the template before
    // the call and the folder's real path after it.
    std::string pattern = ::testing::TempDir() + "kelo-" + std::string(tag) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

void remove_tree(const std::string& path) {
    // Errors are dropped because this runs in destructors, where an exception would end the
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

TempHome::TempHome()
    : m_path(make_temp_dir("home")), m_saved_home(get("HOME")), m_saved_user_profile(get("USERPROFILE")) {
    put("HOME", m_path);
    put("USERPROFILE", std::nullopt);
}

TempHome::~TempHome() {
    put("HOME", m_saved_home);
    put("USERPROFILE", m_saved_user_profile);
    remove_tree(m_path);
}

std::string TempHome::write(std::string_view relative, std::string_view content) const {
    const std::string path = join_path(m_path, relative);
    if (!create_directories(parent_path(path))) throw std::runtime_error("cannot create folder for " + path);
    if (!write_file_atomic(path, content)) throw std::runtime_error("cannot write " + path);
    return path;
}

std::optional<std::string> TempHome::read(std::string_view relative) const {
    Result<std::string> content = read_file(join_path(m_path, relative));
    // Any failed read gives none, not only a missing file.
    if (!content) return std::nullopt;
    return content.value();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name)), m_saved(get(m_name.c_str())) {
    put(m_name, value);
}

ScopedEnv::~ScopedEnv() { put(m_name, m_saved); }

} // namespace kelo::testing

/*
 * Derives the two data folders from environment variables and creates folders below them with the
 * right modes. Nothing is cached: each call reads the environment again, so changing HOME while
 * running moves the paths. The settings path goes through resolve_home, the other through
 * home_env, and create_folder asks both for their roots before it picks modes.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/files.h"
#include "common/text.h"

namespace kelo {

std::optional<std::string> usable_home_value(std::optional<std::string_view> value) {
    if (!value || !is_valid_utf8(*value) || is_blank(*value)) return std::nullopt;
    return std::string(*value);
}

std::optional<std::string> resolve_home(std::optional<std::string_view> home,
                                        std::optional<std::string_view> user_profile) {
    if (auto usable = usable_home_value(home)) return usable;
    return usable_home_value(user_profile);
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> executable_dir() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path()) return std::nullopt;
    return program.parent_path().string();
}

std::optional<std::string> home_dir() { return resolve_home(env_value("HOME"), env_value("USERPROFILE")); }

// Looser than usable_home_value: a HOME of one space passes here but not there. With
// USERPROFILE=/u, data_dir then gives " /.kelo" and settings_data_dir "/u/.kelo".
std::optional<std::string> home_env() {
    std::optional<std::string> home = env_value("HOME");
    if (!home || home->empty()) return std::nullopt;
    return home;
}

std::string settings_data_dir() { return home_dir().value_or("") + "/.kelo"; }

std::string data_dir() { return home_env().value_or("") + "/.kelo"; }

Result<void> create_folder(const std::string& folder) {
    for (const std::string& root : {data_dir(), settings_data_dir()}) {
        // The added slash keeps a sibling out: "/h/.kelo2/x" does not count as inside "/h/.kelo".
        if (folder != root && folder.rfind(root + "/", 0) != 0) continue;
        // The root has to be made before the final call, which would otherwise create it as a
        // missing parent with 0755. A root that already exists is not touched here.
        if (!is_directory(root)) {
            if (Result<void> parents = create_directories(parent_path(root)); !parents) return parents;
            if (Result<void> made = create_directories(root, 0700); !made) return made;
        }
        break;
    }
    return create_directories(folder, 0755);
}

std::string system_temp_folder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : folder.string();
}

bool is_private_folder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string data_file(std::string_view name) { return join_path(data_dir(), name); }

std::string settings_file(std::string_view name) { return join_path(settings_data_dir(), name); }

} // namespace kelo

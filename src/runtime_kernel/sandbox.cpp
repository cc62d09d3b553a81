#include "runtime_kernel/sandbox.h"

#include <filesystem>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

bool usable(const std::optional<std::string>& value) { return value && is_valid_utf8(*value); }

// An entry of any kind counts; links are followed.
bool holds_marker(const std::string& folder) {
    for (const char* marker : {"package.json", "Cargo.toml"}) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::path(folder) / marker, error)) return true;
    }
    return false;
}

std::optional<std::string> current_folder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return folder.string();
}

} // namespace

std::string workspace_root_in(const WorkspaceEnvironment& environment) {
    if (usable(environment.workspace) && is_directory(*environment.workspace)) return *environment.workspace;
    if (environment.current_folder) {
        const std::filesystem::path current(*environment.current_folder);
        if (holds_marker(current.string())) return current.string();
        const std::string parent = current.parent_path().string();
        if (holds_marker(parent)) return parent;
    }
    if (usable(environment.home)) return *environment.home;
    if (usable(environment.user_profile)) return *environment.user_profile;
    return environment.temp_folder;
}

std::string workspace_root() {
    return workspace_root_in({
        .workspace = env_value("KELO_WORKSPACE"),
        .current_folder = current_folder(),
        .home = env_value("HOME"),
        .user_profile = env_value("USERPROFILE"),
        .temp_folder = system_temp_folder(),
    });
}

} // namespace kelo

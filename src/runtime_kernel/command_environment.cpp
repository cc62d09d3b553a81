/*
 * Works out the folder and the variables a command starts with. One list holds changes to lay over
 * the inherited environment, the other a whole environment for an empty base, and both set PATH
 * and PWD alike. command_shell_start wraps the confined list in a lookup by name, so a command can
 * be read against the values its child would get.
 */
#include "runtime_kernel/command_environment.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "config/providers.h"
#include "config/system_helpers.h"
#include "platform/confinement.h"
#include "platform/paths.h"
#include "platform/small_environment.h"
#include "runtime_kernel/sandbox.h"

namespace kelo {

std::string command_folder() {
    const std::string folder = workspace_root();
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    return error ? folder : resolved.string();
}

std::vector<EnvironmentChange> command_environment(const std::string& folder) {
    std::vector<EnvironmentChange> changes{{"PATH", augmented_path()}, {"PWD", folder}};
    // A change without a value removes the variable from what the child inherits.
    for (const EnvProviderVariables& provider : env_provider_variables())
        changes.push_back({std::string(provider.key_variable), std::nullopt});
    return changes;
}

std::vector<EnvironmentChange> confined_environment(const std::string& folder) {
    std::vector<EnvironmentChange> environment = small_environment(own_environment(), DesktopSession::Leave);
    // The entry taken over goes first, so that the list names PATH once: lookups that stop at the
    // first match, here and in path_folders, then find the augmented one.
    std::erase_if(environment, [](const EnvironmentChange& change) { return change.name == "PATH"; });
    environment.push_back({"PATH", augmented_path()});
    environment.push_back({"PWD", folder});
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) environment.push_back({name, std::string(k_private_temp_folder)});
    return environment;
}

ShellStart command_shell_start() {
    std::string folder = command_folder();
    // The policy reads a command against the very environment its child gets.
    auto variable = [environment = confined_environment(folder)](std::string_view name) -> std::optional<std::string> {
        const auto found = std::find_if(environment.begin(), environment.end(),
                                        [&](const EnvironmentChange& change) { return change.name == name; });
        if (found == environment.end()) return std::nullopt;
        return found->value;
    };
    // `folder` is moved only now, after confined_environment has used it for PWD.
    return {.variable = std::move(variable), .folder = std::move(folder)};
}

} // namespace kelo

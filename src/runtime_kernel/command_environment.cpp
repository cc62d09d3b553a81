#include "runtime_kernel/command_environment.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "config/providers.h"
#include "config/system_helpers.h"
#include "platform/paths.h"
#include "runtime_kernel/sandbox.h"

namespace kelo {

namespace {

// A command the model writes must not read the keys Kelo pays with; a
// page it reads could ask it to send them on.
bool is_provider_key_variable(std::string_view name) {
    const std::span<const EnvProviderVariables> providers = env_provider_variables();
    return std::any_of(providers.begin(), providers.end(),
                       [&](const EnvProviderVariables& provider) { return provider.key_variable == name; });
}

std::optional<std::string> command_variable(std::string_view name) {
    if (is_provider_key_variable(name)) return std::nullopt;
    if (name == "PATH") return augmented_path();
    return env_value(std::string(name).c_str());
}

} // namespace

std::string command_folder() {
    const std::string folder = workspace_root();
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    return error ? folder : resolved.string();
}

std::vector<EnvironmentChange> command_environment(const std::string& folder) {
    std::vector<EnvironmentChange> changes{{"PATH", augmented_path()}, {"PWD", folder}};
    for (const EnvProviderVariables& provider : env_provider_variables())
        changes.push_back({std::string(provider.key_variable), std::nullopt});
    return changes;
}

ShellStart command_shell_start() { return {.variable = command_variable, .folder = command_folder()}; }

} // namespace kelo
